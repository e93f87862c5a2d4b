#include "uploader/document_address.h"

#include "config/service_address.h"
#include "util/query_encoding.h"

namespace vandrel {

std::string document_url(std::string_view api_base, std::string_view document_id) {
  return service_url(api_base, std::string(kDocumentsPath) + "/" + path_segment(document_id));
}

std::string path_segment(std::string_view text) {
  if (text == "." || text == "..") return text == "." ? "%2E" : "%2E%2E";
  // The unreserved characters are those a query value keeps.
  return encode_query_value(text);
}

}  // namespace vandrel
