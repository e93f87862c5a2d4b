#pragma once

// The embedded pages: a constant table, fixed when the program is built, from page path to the
// page stored as one Brotli stream. The shell serves a local window's page through `lookup`.
// Stateless and read-only: safe to call from any thread at once.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vandrel {

struct StoredPage {
  std::string_view path;
  std::span<const unsigned char> stream;
};

class PageAssets {
 public:
  // The program's pages: "/settings.html", then "/onboarding.html".
  static PageAssets embedded();
  // Any table of stored pages (the pages' test data, for example).
  explicit PageAssets(std::vector<StoredPage> pages) : pages_(std::move(pages)) {}

  // The shell's preparation hook; there is nothing to prepare.
  void prepare() const {}
  // The page stored under exactly `path` (byte for byte: no case folding, no trimming of slashes,
  // no index page), decompressed into a new buffer; nothing for any other path or for a stream
  // that is cut short, malformed or followed by other bytes. Never a partial page.
  std::optional<std::string> lookup(std::string_view path) const;
  // The stored entries in table order, not decompressed.
  const std::vector<StoredPage>& entries() const { return pages_; }
  // Content-security-policy hashes of a page: this program has none.
  std::vector<std::string> policy_hashes_for(std::string_view path) const;

 private:
  std::vector<StoredPage> pages_;
  std::vector<std::string> policy_hashes_;
  std::vector<std::pair<std::string, std::vector<std::string>>> page_policy_hashes_;
};

}  // namespace vandrel
