#pragma once

// The file part of an upload body: the declared length of an open file, handed out in chunks of
// at most 4,096 bytes. The file is read in blocks, at most 1 MiB ahead of what the digest has
// covered; a thread of its own digests each block while the blocks before it are sent, so that
// the digest costs the upload no time while another core is free. A file of one block is
// digested as it is read: for it a thread would cost more than the digest.

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "uploader/file_digest.h"

namespace vandrel {

class FileChunks {
 public:
  // For `file` (open for reading, from its current position), which must end exactly
  // `content.byte_count` bytes on, with bytes whose SHA-256 is `content.sha256`. Nothing is read
  // before the first chunk is asked for.
  FileChunks(std::FILE* file, FileDigest content);
  // Stops the digest; nothing of this runs once it returns.
  ~FileChunks();
  FileChunks(const FileChunks&) = delete;
  FileChunks& operator=(const FileChunks&) = delete;

  // Whether a read gave the end.
  bool finished() const { return finished_; }

  // Copies the next chunk to `buffer`; 0 once the declared length is out and the file is known
  // to end there with the digested content. Fewer bytes, more bytes, other bytes or a failed
  // read give none, at the latest in place of that 0, so that nothing after the file goes out.
  std::optional<size_t> read(char* buffer, size_t capacity);

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
  };

  bool start();
  // Reads the next block into the ring, once the digest is done with what that place held.
  bool read_block();
  // The digest's thread: every block read, then the verdict.
  void digest_blocks();
  // The digest of a file of one block, on the reading thread: the verdict once all is read.
  void digest_read_block(const Block& block);
  bool digest_matches();

  std::FILE* const file_;
  const FileDigest content_;
  uint64_t left_;    // bytes still to hand out
  uint64_t unread_;  // bytes still to read
  bool started_ = false;
  bool finished_ = false;
  bool holding_ = false;  // whether the last block read is being handed out
  size_t offset_ = 0;     // in that block

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Block> blocks_;          // a ring: the n-th block read takes place n modulo its size
  std::optional<Sha256> read_digest_;  // for a file of one block
  uint64_t read_ = 0;                  // blocks read
  uint64_t digested_ = 0;              // blocks digested
  bool all_read_ = false;
  std::optional<bool> as_measured_;  // the digest's verdict
  bool stopping_ = false;
  std::thread digest_;
};

}  // namespace vandrel
