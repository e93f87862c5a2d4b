// SHA-256 of a 1 GiB file through the program's hashing path, against `openssl dgst -sha256` of
// the same file. Goal: at most 1.15 times the reference's time.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "uploader/file_digest.h"

extern char** environ;

namespace {

constexpr uint64_t kFileSize = uint64_t(1) << 30;
constexpr int kRuns = 5;
constexpr double kGoal = 1.15;

void make_input(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::file_size(path, error) == kFileSize && !error) return;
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

// Runs openssl on the file and gives the digest it printed.
std::string openssl_digest(const std::filesystem::path& path) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::string file = path.string();
  char* argv[] = {const_cast<char*>("openssl"),
                  const_cast<char*>("dgst"),
                  const_cast<char*>("-sha256"),
                  const_cast<char*>("-r"),
                  file.data(),
                  nullptr};
  pid_t pid;
  const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string output;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    output.append(buffer, size_t(n));
  ::close(pipe_fds[0]);
  if (spawned != 0) return {};
  int status = 0;
  ::waitpid(pid, &status, 0);
  return output.substr(0, output.find(' '));
}

}  // namespace

int main() {
  const std::filesystem::path base = vandrel::bench::bench_dir();
  const auto input = base / "digest-1gib.bin";
  make_input(input);

  // Both read the file from the page cache: read it once before timing either.
  const auto warm = vandrel::hash_file(input);
  if (!warm) {
    std::fprintf(stderr, "digest_bench: %s\n", warm.error().c_str());
    return 1;
  }
  const std::string reference_digest = openssl_digest(input);
  if (reference_digest != warm->sha256) {
    std::fprintf(stderr, "digest_bench: digests differ (%s, openssl %s)\n", warm->sha256.c_str(),
                 reference_digest.c_str());
    return 1;
  }

  const double ours = vandrel::bench::best_seconds([&] { (void)vandrel::hash_file(input); }, kRuns);
  const double reference =
      vandrel::bench::best_seconds([&] { (void)openssl_digest(input); }, kRuns);
  const double ratio = ours / reference;
  const double gib = double(kFileSize) / double(1 << 30);
  std::printf("hash_file            %.3f s  (%.2f GiB/s)\n", ours, gib / ours);
  std::printf("openssl dgst -sha256 %.3f s  (%.2f GiB/s)\n", reference, gib / reference);
  std::printf("ratio %.3f (goal at most %.2f): %s\n", ratio, kGoal,
              ratio <= kGoal ? "met" : "missed");
  return ratio <= kGoal ? 0 : 1;
}
