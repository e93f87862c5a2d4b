#pragma once

// What every benchmark needs: where its inputs live and the best time of a few runs.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace vandrel::bench {

// $BENCH_DIR (set by bench/run), else /tmp/vandrel-bench; made when missing.
inline std::filesystem::path bench_dir() {
  const char* dir = std::getenv("BENCH_DIR");
  std::filesystem::path path = dir != nullptr && *dir != '\0' ? dir : "/tmp/vandrel-bench";
  std::filesystem::create_directories(path);
  return path;
}

// The shortest of `rounds` runs of `run`, in seconds.
template <class Run>
double best_seconds(Run&& run, int rounds) {
  double best = 1e18;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace vandrel::bench
