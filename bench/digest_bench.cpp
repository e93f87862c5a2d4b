// SHA-256 of a 1 GiB file through the program's hashing path (a small command of ours) against
// `openssl dgst -sha256` of the same file, both as whole processes reading from the page cache.
// Goal: at most 1.15 times the reference's time.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

constexpr uint64_t kFileSize = uint64_t(1) << 30;
constexpr int kRounds = 5;
constexpr double kGoal = 1.15;

void make_input(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint64_t> chunk(1 << 17);  // 1 MiB
  uint64_t state = 0x9E3779B97F4A7C15u;
  for (uint64_t written = 0; written < kFileSize; written += chunk.size() * sizeof(uint64_t)) {
    for (auto& word : chunk) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    out.write(reinterpret_cast<const char*>(chunk.data()),
              std::streamsize(chunk.size() * sizeof(uint64_t)));
  }
}

// The first word of a run's output: the digest, for both programs.
std::string first_word(const std::string& output) {
  return output.substr(0, output.find_first_of(" \n"));
}

}  // namespace

int main() {
  using vandrel::bench::run_process;
  const auto input = vandrel::bench::bench_dir() / "digest-1gib.bin";
  make_input(input);
  const std::vector<std::string> ours = {vandrel::bench::command_path("digest_command"),
                                         input.string()};
  const std::vector<std::string> openssl = {"openssl", "dgst", "-sha256", "-r", input.string()};

  // The first runs warm the page cache and give the digest both must print in every round.
  const auto first = run_process(ours, true);
  const auto reference_first = run_process(openssl, true);
  const std::string digest = first_word(first.output);
  if (!first.ok || !reference_first.ok || digest.size() != 64 ||
      first_word(reference_first.output) != digest) {
    std::printf("the digests differ or a run failed (ours %s, openssl %s)\n", digest.c_str(),
                first_word(reference_first.output).c_str());
    return 1;
  }
  auto timed = [&](const std::vector<std::string>& args) {
    const auto run = run_process(args, true);
    return run.ok && first_word(run.output) == digest ? run.seconds : -1.0;
  };
  vandrel::bench::Comparison result;
  if (!vandrel::bench::compare(
          kRounds, [&] { return timed(ours); }, [&] { return timed(openssl); }, result)) {
    std::printf("a timed run failed or printed another digest\n");
    return 1;
  }
  const bool met = result.ratio() <= kGoal;
  std::printf("SHA-256 of 1 GiB, medians of %d interleaved rounds, whole processes:\n", kRounds);
  std::printf("  digest_command        %.3f s  (%.2f GiB/s)\n", result.ours, 1 / result.ours);
  std::printf("  openssl dgst -sha256  %.3f s  (%.2f GiB/s)\n", result.reference,
              1 / result.reference);
  std::printf("  ratio to openssl %.3f (goal at most %.2f) %s\n", result.ratio(), kGoal,
              met ? "met" : "MISSED");
  return met ? 0 : 1;
}
