// Upload of one large document over loopback, by a small command of ours against curl, both as
// whole processes sending to the same sink:
//  - throughput of 1 GiB against the smaller of two bounds measured in the same rounds: curl's
//    `curl --fail -F files=@PATH` of the file, and the SHA-256 of the file by the program's hashing
//    path (digest_command, which digest_bench holds to openssl's), since ours checks the file's
//    digest while it sends and so can go no faster than either (goal: at least 0.9 times the
//    bound);
//  - the peak resident size of an upload of 1 GiB against one of 16 MiB, each in a process of its
//    own under /usr/bin/time -v, beside curl's (goal: ours less than 16 MiB apart).
// The sink is the fake web service told to count the body bytes without keeping them; every run
// must deliver the whole body, and every digest run must print the file's digest.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "fake_service/fake_service.h"
#include "uploader/file_digest.h"
#include "uploader/upload_request.h"

namespace vandrel {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kLarge = 1024 * kMiB;
constexpr uint64_t kSmall = 16 * kMiB;
constexpr int kRounds = 5;
constexpr int kMemoryRounds = 3;
constexpr double kGoal = 0.9;

// A file of `size` bytes of varied content.
std::filesystem::path input_file(uint64_t size) {
  auto path = bench::bench_dir() / ("upload-" + std::to_string(size / kMiB) + "MiB.pdf");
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
  for (uint64_t written = 0; written < size; written += kMiB)
    out.write(block.data(), static_cast<std::streamsize>(kMiB));
  return path;
}

class Contest {
 public:
  Contest() {
    auto answer =
        test::FakeAnswer::json(200, {{"results", {{{"status", "created"}, {"documentId", "1"}}}}});
    answer.discard_body = true;
    service_.set_default("/api/v1/documents", answer);
    url_ = documents_url(service_.base_url());
  }

  // The digest is taken once per file, outside the timed runs, as the worker has it already.
  const std::string& digest(const std::filesystem::path& path) {
    auto [it, inserted] = digests_.try_emplace(path.string());
    if (inserted) {
      const auto digest = hash_file(path);
      it->second = digest ? digest->sha256 : "";
    }
    return it->second;
  }
  std::vector<std::string> ours(const std::filesystem::path& path) {
    return {bench::command_path("upload_command"), path.string(), digest(path), url_};
  }
  std::vector<std::string> curl(const std::filesystem::path& path) const {
    return {"curl", "-sS", "--fail", "-o", "/dev/null", "-F", "files=@" + path.string(), url_};
  }

  // Whether the last request the sink got is one more than before and carried a whole body of at
  // least `size` bytes.
  bool delivered(size_t requests_before, uint64_t size) const {
    const auto requests = service_.requests();
    if (requests.size() != requests_before + 1) return false;
    return requests.back().body_complete && requests.back().body_size >= size;
  }
  size_t requests() const { return service_.requests().size(); }

  // One run of `args` uploading `size` bytes: its seconds, or -1 when it failed or the sink did
  // not get the whole body.
  double timed(const std::vector<std::string>& args, uint64_t size) const {
    const size_t before = requests();
    const auto run = bench::run_process(args);
    return run.ok && delivered(before, size) ? run.seconds : -1.0;
  }
  // One run of digest_command over `path`: its seconds, or -1 when it failed or printed another
  // digest than the file's.
  double timed_digest(const std::filesystem::path& path) {
    const auto run =
        bench::run_process({bench::command_path("digest_command"), path.string()}, true);
    const std::string printed = run.output.substr(0, run.output.find('\n'));
    return run.ok && !digest(path).empty() && printed == digest(path) ? run.seconds : -1.0;
  }
  // The same under /usr/bin/time -v: the peak resident size in KiB, or -1.
  double peak_kib(const std::vector<std::string>& args, uint64_t size) const {
    const size_t before = requests();
    const long kib = bench::peak_rss_kib(args);
    return kib >= 0 && delivered(before, size) ? static_cast<double>(kib) : -1.0;
  }

 private:
  test::FakeService service_;
  std::string url_;
  std::map<std::string, std::string> digests_;
};

// Reads the file once so that both contestants start from a warm page cache.
void warm_page_cache(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> block(kMiB);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size()))) {
  }
}

bool throughput(Contest& contest) {
  const auto path = input_file(kLarge);
  warm_page_cache(path);
  std::vector<double> seconds;
  if (!bench::compare_all(kRounds,
                          {[&] { return contest.timed(contest.ours(path), kLarge); },
                           [&] { return contest.timed(contest.curl(path), kLarge); },
                           [&] { return contest.timed_digest(path); }},
                          seconds)) {
    std::printf("an upload failed, the sink got an incomplete body or a digest was wrong\n");
    return false;
  }
  const double mib = static_cast<double>(kLarge / kMiB);
  const double ours = mib / seconds[0], curl = mib / seconds[1], sha256 = mib / seconds[2];
  const bool digest_bound = sha256 < curl;
  const double bound = digest_bound ? sha256 : curl;
  const double ratio = ours / bound;
  const bool met = ratio >= kGoal;
  std::printf("throughput of 1 GiB, medians of %d interleaved rounds, whole processes:\n", kRounds);
  std::printf("  upload_command        %.0f MiB/s (%.3f s)\n", ours, seconds[0]);
  std::printf("  curl --fail -F        %.0f MiB/s (%.3f s)\n", curl, seconds[1]);
  std::printf("  digest_command        %.0f MiB/s (%.3f s)\n", sha256, seconds[2]);
  std::printf("  bound: the slower of curl's upload and SHA-256 of the file, here %s\n",
              digest_bound ? "SHA-256 (ours checks the digest while it sends)" : "curl's upload");
  std::printf("  ratio to the bound %.2f (goal at least %.2f) %s; ratio to curl %.2f\n", ratio,
              kGoal, met ? "met" : "MISSED", ours / curl);
  return met;
}

bool memory(Contest& contest) {
  const auto small = input_file(kSmall), large = input_file(kLarge);
  std::vector<double> ours_small, ours_large, curl_small, curl_large;
  for (int round = 0; round < kMemoryRounds; ++round) {
    const double values[] = {contest.peak_kib(contest.ours(small), kSmall),
                             contest.peak_kib(contest.curl(small), kSmall),
                             contest.peak_kib(contest.ours(large), kLarge),
                             contest.peak_kib(contest.curl(large), kLarge)};
    for (double value : values)
      if (value < 0) {
        std::printf("an upload under /usr/bin/time failed or was incomplete\n");
        return false;
      }
    ours_small.push_back(values[0]);
    curl_small.push_back(values[1]);
    ours_large.push_back(values[2]);
    curl_large.push_back(values[3]);
  }
  const auto mib = [](const std::vector<double>& kib) { return bench::median(kib) / 1024.0; };
  const double growth = mib(ours_large) - mib(ours_small);
  std::printf("peak resident size per process (/usr/bin/time -v), medians of %d rounds:\n",
              kMemoryRounds);
  std::printf("  upload_command  16 MiB: %.1f MiB, 1 GiB: %.1f MiB, growth %.1f MiB\n",
              mib(ours_small), mib(ours_large), growth);
  std::printf("  curl            16 MiB: %.1f MiB, 1 GiB: %.1f MiB, growth %.1f MiB\n",
              mib(curl_small), mib(curl_large), mib(curl_large) - mib(curl_small));
  std::printf("  growth of ours %.1f MiB (goal under 16 MiB) %s\n", growth,
              growth < 16.0 ? "met" : "MISSED");
  return growth < 16.0;
}

}  // namespace
}  // namespace vandrel

int main() {
  vandrel::Contest contest;
  const bool fast = vandrel::throughput(contest);
  const bool lean = vandrel::memory(contest);
  return fast && lean ? 0 : 1;
}
