/*
 * Checks the page table built into the program: two pages kept as Brotli streams, served only
 * under their exact paths, each lookup decoding into a fresh string, and a damaged stream giving
 * no page at all. The files under pages/ in the source tree are the expected bytes.
 */
#include "context/page_assets.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include "context/source_files.h"

namespace vandrel {
namespace {

using test::read_bytes;
using test::source_path;

// Views the string's bytes without copying, so the view is valid only while the string lives; each
// caller keeps its string alive for as long as the PageAssets built on it.
std::span<const unsigned char> bytes_of(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(PageAssets, LooksUpTheTwoPagesByExactPathIntoNewBuffers) {
  PageAssets assets = PageAssets::embedded();
  assets.prepare();
  for (const char* page : {"settings.html", "onboarding.html"}) {
    std::string expected = read_bytes(source_path(std::string("pages/") + page));
    ASSERT_FALSE(expected.empty());
    auto first = assets.lookup(std::string("/") + page);
    auto second = assets.lookup(std::string("/") + page);
    ASSERT_TRUE(first && second) << page;
    EXPECT_EQ(*first, expected) << page;
    EXPECT_EQ(*second, expected) << page;
    // Two lookups of the same page give separate buffers, not a shared one.
    EXPECT_NE(first->data(), second->data());
  }
  // Near misses: no leading slash, other case, trailing slash or space, doubled slash, a shorter
  // extension and a query all fail.
  for (const char* other :
       {"", "/", "/index.html", "settings.html", "/Settings.html", "/settings.html/",
        "//settings.html", "/settings.htm", "/onboarding.html ", "/settings.html?x=1"}) {
    EXPECT_FALSE(assets.lookup(other)) << other;
  }
  // Fifteen bytes are the path plus a NUL, so a lookup that stopped at the NUL would wrongly
  // match.
  EXPECT_FALSE(assets.lookup(std::string_view("/settings.html\0", 15)));
}

TEST(PageAssets, ListsTheStoredStreamsInOrderAndHasNoPolicyHashes) {
  PageAssets assets = PageAssets::embedded();
  const auto& entries = assets.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, "/settings.html");
  EXPECT_EQ(entries[1].path, "/onboarding.html");
  for (const StoredPage& entry : entries) {
    std::string page = read_bytes(source_path("pages" + std::string(entry.path)));
    // Stored compressed: one Brotli stream that decodes to the page.
    EXPECT_LT(entry.stream.size(), page.size() / 2) << entry.path;
    // Sized to the page: Brotli fails rather than writing past the buffer, so an output longer
    // than the page cannot pass, and decoded_size is set to the length actually written.
    std::string decoded(page.size(), '\0');
    std::size_t decoded_size = decoded.size();
    ASSERT_EQ(BrotliDecoderDecompress(entry.stream.size(), entry.stream.data(), &decoded_size,
                                      reinterpret_cast<std::uint8_t*>(decoded.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    EXPECT_EQ(decoded.substr(0, decoded_size), page);
  }
  for (const char* path : {"/settings.html", "/onboarding.html", "/other.html", ""}) {
    EXPECT_TRUE(assets.policy_hashes_for(path).empty()) << path;
  }
}

TEST(PageAssets, ADamagedStreamGivesNothingNeverAPartialPage) {
  // A copy of the view: the table that embedded() returns ends with this statement.
  const auto stored = PageAssets::embedded().entries()[0].stream;
  std::string whole(stored.begin(), stored.end());
  // Every cut of the stream.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    std::string cut = whole.substr(0, length);
    PageAssets assets({{"/settings.html", bytes_of(cut)}});
    ASSERT_FALSE(assets.lookup("/settings.html")) << "cut at " << length;
  }
  std::string page = read_bytes(source_path("pages/settings.html"));
  std::string trailing = whole + "x";
  std::string bad_header = "\xff\xff\xff\xff" + whole;
  for (const std::string* damaged : {&page, &trailing, &bad_header}) {
    PageAssets assets({{"/settings.html", bytes_of(*damaged)}});
    EXPECT_FALSE(assets.lookup("/settings.html"));
  }
  // The other page of the same table is unaffected.
  PageAssets mixed({{"/settings.html", bytes_of(page)}, PageAssets::embedded().entries()[1]});
  EXPECT_FALSE(mixed.lookup("/settings.html"));
  EXPECT_TRUE(mixed.lookup("/onboarding.html"));
}

}  // namespace
}  // namespace vandrel
