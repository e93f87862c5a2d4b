// The web process's side of a guarded window. Every request of the window's pages that the
// guard's rules keep from it is sent nowhere ("about:blank") as it is about to leave, at its
// first step and at each redirect, media included. WebKit's content filter fails such a load in
// place instead, which deadlocks the web process when the load is a media element's at a redirect;
// a load sent nowhere fails later, on its own. The rules come as the initialisation data: three
// lists of patterns, as the window's request rules (platform/window_guard.h), and the mark of the
// program's own loads.
//
// Only the program's own load of the page passes unjudged, and its redirects: it carries the mark
// (taken off here, before the request leaves), and each of its redirects answers the address
// that the load last went to. The window's decision has judged each of its steps. Any other
// request is judged, one of the page's own address too, which media may make and its site
// redirect.

#include <webkit2/webkit-web-extension.h>

#include <string>
#include <vector>

namespace {

constexpr const char* kReadyMessage = "vandrel-guard-ready";
constexpr const char* kProgramLoadHeader = "Vandrel-Program-Load";
// Where a page keeps the address that its program load last went to.
constexpr const char* kProgramLoadKey = "vandrel-program-load";

struct Rules {
  std::vector<GRegex*> shut_out;
  std::vector<GRegex*> shut_out_exceptions;
  std::vector<GRegex*> program_only;
  guint count = 0;
  std::string program_load_mark;
};

// Lives as long as the web process.
Rules* rules = nullptr;

bool matches(const std::vector<GRegex*>& patterns, const char* uri) {
  for (GRegex* pattern : patterns)
    if (g_regex_match(pattern, uri, GRegexMatchFlags(0), nullptr)) return true;
  return false;
}

// Whether `request` is a step of the program's own load in `page`; the mark is taken off it.
bool program_load(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* mark =
      headers != nullptr ? soup_message_headers_get_one(headers, kProgramLoadHeader) : nullptr;
  const bool marked =
      mark != nullptr && !rules->program_load_mark.empty() && rules->program_load_mark == mark;
  if (mark != nullptr) soup_message_headers_remove(headers, kProgramLoadHeader);
  bool step = false;
  if (redirected == nullptr) {
    step = marked;
  } else {
    const auto* last = static_cast<const char*>(g_object_get_data(G_OBJECT(page), kProgramLoadKey));
    step = last != nullptr && g_strcmp0(webkit_uri_response_get_uri(redirected), last) == 0;
  }
  if (step)
    g_object_set_data_full(G_OBJECT(page), kProgramLoadKey,
                           g_strdup(webkit_uri_request_get_uri(request)), g_free);
  return step;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected, gpointer) {
  if (program_load(page, request, redirected)) return FALSE;
  const char* uri = webkit_uri_request_get_uri(request);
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
  if (variant == nullptr || !g_variant_is_of_type(variant, G_VARIANT_TYPE("(asasass)"))) return;
  GVariantIter* shut_out = nullptr;
  GVariantIter* exceptions = nullptr;
  GVariantIter* program_only = nullptr;
  const char* mark = nullptr;
  g_variant_get(variant, "(asasas&s)", &shut_out, &exceptions, &program_only, &mark);
  auto* loaded = new Rules;
  loaded->program_load_mark = mark;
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
