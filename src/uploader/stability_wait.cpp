#include "uploader/stability_wait.h"

#include <system_error>

#include "runtime/clock.h"

namespace vandrel {

namespace {

Result<uint64_t> size_of(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return make_error("cannot read the size of " + path.string() + ": " + error.message());
  return uint64_t(size);
}

}  // namespace

Result<uint64_t> wait_until_stable(Clock& clock, const std::filesystem::path& path) {
  const auto deadline = clock.now() + kStabilityDeadline;
  auto previous = size_of(path);
  if (!previous) return previous;
  for (;;) {
    clock.sleep_for(kStabilityCheckInterval);
    auto size = size_of(path);
    if (!size) return size;
    if (*size > 0 && *size == *previous) return size;
    previous = size;
    if (clock.now() > deadline) return previous;
  }
}

}  // namespace vandrel
