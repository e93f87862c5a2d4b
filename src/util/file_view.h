#pragma once

// A read-only view of a whole file, mapped rather than copied: the activity list reads the
// whole log every 5 s and looks at its end only.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace vandrel {

class FileView {
 public:
  // Maps the file as it is now. Bytes that the file loses while the view lives (it is cut short)
  // fault when they are read, so whoever writes the file must not cut it meanwhile.
  static Result<FileView> open(const std::filesystem::path& path);
  FileView(FileView&& other) noexcept;
  FileView& operator=(FileView&&) = delete;
  FileView(const FileView&) = delete;
  ~FileView();

  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  FileView(void* data, size_t size) : data_(data), size_(size) {}
  void* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace vandrel
