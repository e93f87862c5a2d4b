/*
 * Serves the embedded pages by decompressing their Brotli streams on every lookup, and reports
 * their content-security-policy hashes. Nothing is cached: each lookup builds a fresh buffer and
 * leaves the stored table untouched.
 */
#include "context/page_assets.h"

#include <brotli/decode.h>

#include <memory>

#include "context/embedded_data.h"

namespace vandrel {
namespace {

std::optional<std::string> decompress(std::span<const unsigned char> stream) {
  // The unique_ptr deleter frees the decoder on every return path.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::string out;
  // The buffer starts at the input size, or 64 bytes if that is larger, and doubles whenever the
  // decoder asks for room. A 1,000-byte stream starts at 1,000 and grows to 2,000, then 4,000,
  // until the page fits.
  out.resize(std::max<std::size_t>(stream.size(), 64));
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::size_t written = 0;
  while (true) {
    std::size_t available_out = out.size() - written;
    // resize may move the buffer, so next_out is rebuilt from out.data() on each round.
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
    BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // The bytes produced so far, recomputed from the space the decoder left unused.
    written = out.size() - available_out;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return std::nullopt;  // bytes after the end of the stream
      out.resize(written);
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // Doubling keeps the number of rounds logarithmic in the page's size.
      out.resize(out.size() * 2);
      continue;
    }
    // Malformed, or the input ended before the stream did.
    return std::nullopt;
  }
}

}  // namespace

PageAssets PageAssets::embedded() {
  return PageAssets({{"/settings.html", embedded::settings_page()},
                     {"/onboarding.html", embedded::onboarding_page()}});
}

std::optional<std::string> PageAssets::lookup(std::string_view path) const {
  for (const StoredPage& page : pages_) {
    // The first entry with an equal path wins.
    if (page.path == path) return decompress(page.stream);
  }
  return std::nullopt;
}

std::vector<std::string> PageAssets::policy_hashes_for(std::string_view path) const {
  // Program-wide hashes come first, then those listed for this exact path. The constructor fills
  // neither list, so the result is empty.
  std::vector<std::string> hashes = policy_hashes_;
  for (const auto& [page, own] : page_policy_hashes_) {
    if (page == path) hashes.insert(hashes.end(), own.begin(), own.end());
  }
  return hashes;
}

}  // namespace vandrel
