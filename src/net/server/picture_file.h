#pragma once
// A picture held once in a sealed, memory-backed file, so that each client it
// goes to costs the kernel a page reference (sendfile), not a copy from our
// memory. The file is laid out as one live-stream part (part head, the
// picture's bytes, the next boundary): a stream client takes all of it in one
// call, a snapshot client the bytes in the middle.

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>

#include "media/jpeg_image.h"

namespace orvika {

class PictureFile {
 public:
  struct Range {
    size_t offset = 0;
    size_t size = 0;
  };

  // The file for bytes, or null when the system gives none (no memfd, out of
  // descriptors or memory): the caller then sends from memory, as before.
  static std::shared_ptr<const PictureFile> Make(const ByteBuffer& bytes);

  ~PictureFile();
  PictureFile(const PictureFile&) = delete;
  PictureFile& operator=(const PictureFile&) = delete;

  int Fd() const { return fd_; }
  // The picture's bytes alone.
  Range Body() const { return body_; }
  // The whole stream part: head, bytes and the boundary that ends it.
  Range Part() const { return Range{0, part_size_}; }

 private:
  PictureFile(int fd, Range body, size_t part_size) : fd_(fd), body_(body), part_size_(part_size) {}

  int fd_;
  Range body_;
  size_t part_size_;
};

// The files of the last few pictures sent, so a picture that goes to many
// clients (every stream client, a snapshot many ask for) is put into a file
// once. An entry ends when its picture is freed or newer ones push it out.
class PictureFiles {
 public:
  // Pictures smaller than this go from memory: the file would save little.
  static constexpr size_t kMinBytes = 4096;

  // The file of bytes, made at the first ask; null for a small picture or
  // when no file can be made.
  std::shared_ptr<const PictureFile> Find(const SharedBytes& bytes);

 private:
  struct Entry {
    std::weak_ptr<const ByteBuffer> bytes;
    const ByteBuffer* key = nullptr;
    std::shared_ptr<const PictureFile> file;
  };

  std::mutex mutex_;  // guards the two below
  // A few: the stream's current and pending pictures, and a snapshot's.
  std::array<Entry, 4> entries_;
  size_t next_ = 0;
};

}  // namespace orvika
