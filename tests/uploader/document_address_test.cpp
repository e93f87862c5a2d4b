/*
 * Checks that document_url puts a document id after the documents endpoint of a base address,
 * percent-encoding the id so that it always stays one path segment.
 */
#include "uploader/document_address.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

// Slashes, dots, spaces, query, fragment and percent signs and non-ASCII bytes are all encoded, so
// "." and ".." cannot climb out of the documents path. An empty id leaves the URL ending in a
// slash.
TEST(DocumentUrl, TheIdIsOnePathSegment) {
  struct Case {
    const char* id;
    const char* url;
  } cases[] = {
      {"42", "http://h/api/v1/documents/42"},
      {"doc_A-1.b~c", "http://h/api/v1/documents/doc_A-1.b~c"},
      {"", "http://h/api/v1/documents/"},
      {"../../desktop/disconnect", "http://h/api/v1/documents/..%2F..%2Fdesktop%2Fdisconnect"},
      {"..", "http://h/api/v1/documents/%2E%2E"},
      {".", "http://h/api/v1/documents/%2E"},
      {"a b?c#d%", "http://h/api/v1/documents/a%20b%3Fc%23d%25"},
      {"מסמך", "http://h/api/v1/documents/%D7%9E%D7%A1%D7%9E%D7%9A"},
  };
  for (const auto& c : cases) EXPECT_EQ(document_url("http://h/", c.id), c.url) << c.id;
}

}  // namespace
}  // namespace vandrel
