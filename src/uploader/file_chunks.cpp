#include "uploader/file_chunks.h"

#include <fcntl.h>

#include <algorithm>
#include <exception>

namespace vandrel {

namespace {

constexpr size_t kFileChunk = 4096;
// 1 MiB ahead in blocks of 64 KiB: a block that the reading core has just filled is still in its
// cache when it is handed out. With blocks of 256 KiB the upload reached only about 0.7 of the
// digest's rate (bench/upload_bench), the kernel's copy into the blocks taking most of the time.
constexpr size_t kBlockSize = 64 * 1024;
constexpr size_t kBlocks = 16;

}  // namespace

FileChunks::FileChunks(std::FILE* file, FileDigest content)
    : file_(file),
      content_(std::move(content)),
      left_(content_.byte_count),
      unread_(content_.byte_count) {}

FileChunks::~FileChunks() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (digest_.joinable()) digest_.join();
}

std::optional<size_t> FileChunks::read(char* buffer, size_t capacity) {
  if (!started_ && !start()) return std::nullopt;
  if (left_ == 0) {
    // The file grew since it was measured, or was rewritten in place with the same length.
    if (std::fgetc(file_) != EOF || std::ferror(file_) || !digest_matches()) return std::nullopt;
    finished_ = true;
    return 0;
  }
  if (!holding_ && !read_block()) return std::nullopt;
  const Block& block = blocks_[(read_ - 1) % blocks_.size()];
  const size_t count =
      static_cast<size_t>(std::min<uint64_t>({capacity, kFileChunk, block.size - offset_, left_}));
  std::copy_n(block.bytes.get() + offset_, count, buffer);
  offset_ += count;
  left_ -= count;
  if (offset_ == block.size) {
    holding_ = false;
    offset_ = 0;
  }
  return count;
}

bool FileChunks::start() {
  started_ = true;
  ::posix_fadvise(::fileno(file_), 0, 0, POSIX_FADV_SEQUENTIAL);
  all_read_ = unread_ == 0;
  try {
    const bool one_block = content_.byte_count <= kBlockSize;
    blocks_.resize(one_block ? 1 : kBlocks);
    const auto block_size = static_cast<size_t>(std::min<uint64_t>(kBlockSize, unread_));
    for (auto& block : blocks_) block.bytes = std::make_unique_for_overwrite<char[]>(block_size);
    if (!one_block) {
      digest_ = std::thread(&FileChunks::digest_blocks, this);
    } else {
      read_digest_.emplace();
      if (all_read_) as_measured_ = read_digest_->hex_digest() == content_.sha256;
    }
  } catch (const std::exception&) {
    return false;  // nothing was sent: the attempt fails as with a failed read
  }
  return true;
}

bool FileChunks::read_block() {
  Block* block;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return read_ - digested_ < blocks_.size() || as_measured_; });
    // A digest that ended early failed.
    if (as_measured_) return false;
    block = &blocks_[read_ % blocks_.size()];
  }
  const size_t got = std::fread(
      block->bytes.get(), 1, static_cast<size_t>(std::min<uint64_t>(kBlockSize, unread_)), file_);
  if (got == 0) return false;  // the file ended early or failed
  block->size = got;
  unread_ -= got;
  {
    std::lock_guard lock(mutex_);
    ++read_;
    all_read_ = unread_ == 0;
  }
  changed_.notify_all();
  if (read_digest_) digest_read_block(*block);
  holding_ = true;
  return true;
}

void FileChunks::digest_read_block(const Block& block) {
  read_digest_->update(block.bytes.get(), block.size);
  std::lock_guard lock(mutex_);
  ++digested_;
  if (all_read_) as_measured_ = read_digest_->hex_digest() == content_.sha256;
}

void FileChunks::digest_blocks() {
  bool matches = false;
  try {
    Sha256 streamed;
    for (;;) {
      const Block* block;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || digested_ < read_ || all_read_; });
        if (stopping_) return;
        if (digested_ == read_) break;  // all of it
        block = &blocks_[digested_ % kBlocks];
      }
      // The block is handed out as it was read, so what is digested is what goes out.
      streamed.update(block->bytes.get(), block->size);
      {
        std::lock_guard lock(mutex_);
        ++digested_;
      }
      changed_.notify_all();
    }
    matches = streamed.hex_digest() == content_.sha256;
  } catch (const std::exception&) {
    // As other content: nothing may leave this thread.
  }
  {
    std::lock_guard lock(mutex_);
    as_measured_ = matches;
  }
  changed_.notify_all();
}

bool FileChunks::digest_matches() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return as_measured_.has_value(); });
  return *as_measured_;
}

}  // namespace vandrel
