// Upload of one large document over loopback, measured two ways:
//  - throughput of send_upload against `curl -F file=@PATH` to the same sink (goal: >= 0.9 x curl);
//  - the peak resident size of an upload of 1 GiB against one of 16 MiB, each in a process of its
//    own (goal: less than 16 MiB apart).
// The sink is the fake web service told to count the body bytes without keeping them.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "fake_service/fake_service.h"
#include "uploader/upload_request.h"

extern char** environ;

namespace vandrel {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kLarge = 1024 * kMiB;
constexpr uint64_t kSmall = 16 * kMiB;
constexpr int kRounds = 3;

// A file of `size` bytes of varied content, made once and kept for later runs.
std::filesystem::path input_file(uint64_t size) {
  auto path = bench::bench_dir() / ("upload-" + std::to_string(size / kMiB) + "MiB.bin");
  std::error_code error;
  if (std::filesystem::file_size(path, error) == size) return path;
  std::vector<char> block(kMiB);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (auto& byte : block) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (uint64_t written = 0; written < size; written += kMiB) {
    out.write(block.data(), static_cast<std::streamsize>(kMiB));
  }
  return path;
}

void make_sink(test::FakeService& service) {
  auto answer =
      test::FakeAnswer::json(200, {{"results", {{{"status", "created"}, {"documentId", "1"}}}}});
  answer.discard_body = true;
  service.set_default("/api/v1/documents", answer);
}

// Uploads `path` whole; true on a 200 answer.
bool upload_with_program(const std::filesystem::path& path, const std::string& url,
                         const FileDigest& content) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  HttpClient client(std::chrono::seconds(300));
  auto result = send_upload(client, url, "authorization", "Bearer bench-key", "files",
                            path.filename().string(), mime_for_path(path), file, content);
  std::fclose(file);
  return std::holds_alternative<HttpResponse>(result) &&
         std::get<HttpResponse>(result).status == 200;
}

// Runs a program to its end; gives its exit status and fills its resource use.
int run(const std::vector<std::string>& args, rusage* usage) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  rusage ignored;
  if (wait4(pid, &status, 0, usage ? usage : &ignored) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the file once so that both contestants start from a warm page cache.
void warm_page_cache(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> block(kMiB);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size()))) {
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool throughput(const std::string& url, test::FakeService& service) {
  auto path = input_file(kLarge);
  warm_page_cache(path);
  const FileDigest content = *hash_file(path);  // measured once, as the upload of a file does
  double best_ours = 1e9;
  double best_curl = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    if (!upload_with_program(path, url, content)) {
      std::printf("send_upload failed\n");
      return false;
    }
    best_ours = std::min(best_ours, seconds_since(start));
    auto received = service.requests().back();
    if (!received.body_complete || received.body_size < kLarge) {
      std::printf("the sink got an incomplete body\n");
      return false;
    }

    start = std::chrono::steady_clock::now();
    if (run({"curl", "-sS", "-o", "/dev/null", "-F", "file=@" + path.string(), url}, nullptr) !=
        0) {
      std::printf("curl failed\n");
      return false;
    }
    best_curl = std::min(best_curl, seconds_since(start));
  }
  const double ours = static_cast<double>(kLarge / kMiB) / best_ours;
  const double reference = static_cast<double>(kLarge / kMiB) / best_curl;
  const double ratio = ours / reference;
  std::printf(
      "throughput, 1 GiB, best of %d: send_upload %.0f MiB/s, curl -F %.0f MiB/s, ratio %.2f"
      " (goal >= 0.90)\n",
      kRounds, ours, reference, ratio);
  return ratio >= 0.9;
}

// Peak resident size in KiB of one upload of `size` bytes in a process of its own.
long peak_rss_kib(uint64_t size, const std::string& url) {
  rusage usage{};
  auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  if (run({self, "--upload", input_file(size).string(), url}, &usage) != 0) return -1;
  return usage.ru_maxrss;
}

bool memory(const std::string& url) {
  const long small = peak_rss_kib(kSmall, url);
  const long large = peak_rss_kib(kLarge, url);
  if (small < 0 || large < 0) {
    std::printf("an upload process failed\n");
    return false;
  }
  const double growth = static_cast<double>(large - small) / 1024.0;
  std::printf(
      "peak RSS: 16 MiB upload %.1f MiB, 1 GiB upload %.1f MiB, growth %.1f MiB"
      " (goal < 16 MiB)\n",
      static_cast<double>(small) / 1024.0, static_cast<double>(large) / 1024.0, growth);
  return growth < 16.0;
}

}  // namespace
}  // namespace vandrel

int main(int argc, char** argv) {
  using namespace vandrel;
  if (argc == 4 && std::string(argv[1]) == "--upload") {
    return upload_with_program(argv[2], argv[3], *hash_file(argv[2])) ? 0 : 1;
  }
  test::FakeService service;
  make_sink(service);
  const std::string url = documents_url(service.base_url());
  bool fast = throughput(url, service);
  bool lean = memory(url);
  return fast && lean ? 0 : 1;
}
