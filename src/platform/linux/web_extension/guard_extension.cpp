// The web process's side of a guarded window. Every request of the window's pages that the
// guard's rules keep from it is sent nowhere ("about:blank") as it is about to leave, at its
// first step and at each redirect, media included. WebKit's content filter fails such a load in
// place instead, which deadlocks the web process when the load is a media element's at a redirect;
// a load sent nowhere fails later, on its own. The rules come as the initialisation data: three
// lists of patterns, as the window's request rules (platform/window_guard.h).

#include <webkit2/webkit-web-extension.h>

#include <vector>

namespace {

constexpr const char* kReadyMessage = "vandrel-guard-ready";

struct Rules {
  std::vector<GRegex*> shut_out;
  std::vector<GRegex*> shut_out_exceptions;
  std::vector<GRegex*> program_only;
  guint count = 0;
};

// Lives as long as the web process.
Rules* rules = nullptr;

bool matches(const std::vector<GRegex*>& patterns, const char* uri) {
  for (GRegex* pattern : patterns)
    if (g_regex_match(pattern, uri, GRegexMatchFlags(0), nullptr)) return true;
  return false;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected, gpointer) {
  const char* uri = webkit_uri_request_get_uri(request);
  const char* page_uri = webkit_web_page_get_uri(page);
  // The page's own load, whose every step the window's decision has judged.
  if (g_strcmp0(uri, page_uri) == 0) return FALSE;
  if (redirected != nullptr && g_strcmp0(webkit_uri_response_get_uri(redirected), page_uri) == 0)
    return FALSE;
  if ((matches(rules->shut_out, uri) && !matches(rules->shut_out_exceptions, uri)) ||
      matches(rules->program_only, uri))
    webkit_uri_request_set_uri(request, "about:blank");
  // Never cancelled here: that fails a media load in place as the filter does.
  return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
  // The window loads nothing of its own until its page says it is guarded, and by how many rules.
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(kReadyMessage, g_variant_new_uint32(rules->count)), nullptr,
      nullptr, nullptr);
}

// The patterns of one list, or false when one does not compile.
bool compile(GVariantIter* list, std::vector<GRegex*>& into, guint& count) {
  const char* pattern = nullptr;
  while (g_variant_iter_next(list, "&s", &pattern)) {
    GRegex* compiled = g_regex_new(pattern, G_REGEX_CASELESS, GRegexMatchFlags(0), nullptr);
    if (compiled == nullptr) return false;
    into.push_back(compiled);
    ++count;
  }
  return true;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  auto* variant = const_cast<GVariant*>(data);
  if (variant == nullptr || !g_variant_is_of_type(variant, G_VARIANT_TYPE("(asasas)"))) return;
  GVariantIter* shut_out = nullptr;
  GVariantIter* exceptions = nullptr;
  GVariantIter* program_only = nullptr;
  g_variant_get(variant, "(asasas)", &shut_out, &exceptions, &program_only);
  auto* loaded = new Rules;
  const bool compiled = compile(shut_out, loaded->shut_out, loaded->count) &&
                        compile(exceptions, loaded->shut_out_exceptions, loaded->count) &&
                        compile(program_only, loaded->program_only, loaded->count);
  g_variant_iter_free(shut_out);
  g_variant_iter_free(exceptions);
  g_variant_iter_free(program_only);
  // A rule it cannot read leaves its pages unannounced, so the window loads nothing.
  if (!compiled) return;
  rules = loaded;
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
