#include "net/server/picture_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "net/server/http_reply.h"

namespace orvika {

namespace {

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::shared_ptr<const PictureFile> PictureFile::Make(const ByteBuffer& bytes) {
  const int fd = ::memfd_create("orvika-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0)
    return nullptr;
  const std::string head = StreamPartHead(bytes.size());
  const std::string tail = StreamPartTail();
  // Sealed before any socket takes a page: the pages a client is sent can
  // never change under it, whoever holds the descriptor.
  const bool made =
      WriteAll(fd, head.data(), head.size()) &&
      WriteAll(fd, reinterpret_cast<const char*>(bytes.data()), bytes.size()) &&
      WriteAll(fd, tail.data(), tail.size()) &&
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0;
  if (!made) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<const PictureFile>(new PictureFile(
      fd, Range{head.size(), bytes.size()}, head.size() + bytes.size() + tail.size()));
}

PictureFile::~PictureFile() {
  ::close(fd_);
}

std::shared_ptr<const PictureFile> PictureFiles::Find(const SharedBytes& bytes) {
  if (!bytes || bytes->size() < kMinBytes)
    return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  for (Entry& entry : entries_) {
    // A freed picture's file goes with it.
    if (entry.file && entry.bytes.expired())
      entry = Entry{};
  }
  for (Entry& entry : entries_) {
    // The address alone could be a freed picture's: the weak owner must
    // still lead to these very bytes.
    if (entry.key == bytes.get() && entry.bytes.lock() == bytes)
      return entry.file;
  }
  // Made under the lock, so clients asking at once share one file.
  auto file = PictureFile::Make(*bytes);
  if (!file)
    return nullptr;
  // A free entry first, else the oldest.
  Entry* slot = &entries_[next_];
  for (Entry& entry : entries_) {
    if (!entry.file) {
      slot = &entry;
      break;
    }
  }
  if (slot == &entries_[next_])
    next_ = (next_ + 1) % entries_.size();
  *slot = Entry{bytes, bytes.get(), file};
  return file;
}

}  // namespace orvika
