#include "platform/linux/uri_list.h"

#include <glib.h>

namespace vandrel {

std::vector<std::string> paths_from_uri_list(std::string_view list) {
  std::vector<std::string> paths;
  const std::string text(list);
  gchar** uris = g_uri_list_extract_uris(text.c_str());
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(*uri, &host, nullptr);  // nothing for other schemes
    // A file on another machine is not a local path.
    const bool local = host == nullptr || std::string_view(host) == "localhost";
    if (path != nullptr && local) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  g_strfreev(uris);
  return paths;
}

}  // namespace vandrel
