#include "platform/linux/url_opener.h"

#include <gio/gio.h>

#include <string_view>

namespace vandrel {

bool is_web_address(const std::string& url) {
  // The scheme as GIO reads it to choose the handler, in lower case.
  const char* scheme = g_uri_peek_scheme(url.c_str());
  if (scheme == nullptr) return false;
  const std::string_view name(scheme);
  return name == "http" || name == "https";
}

Status open_with_default_handler(const std::string& url) {
  if (!is_web_address(url)) return make_error("only http and https addresses are opened");
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  std::string text = error != nullptr ? error->message : "cannot open " + url;
  if (error != nullptr) g_error_free(error);
  return make_error(std::move(text));
}

}  // namespace vandrel
