#pragma once
// A stream socket with a file name, for the handful of bytes one copy of the
// program sends another. POSIX (AF_UNIX); another platform supplies its own
// local_socket.cpp.
//
// A name that starts with '\0' is an abstract one (Linux): no file, seen
// by every process of the machine whatever its folders, gone with its last
// socket. Any user may take or dial such a name, so whoever uses one checks
// the other end's user (PeerUid).

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/unique_fd.h"

namespace orvika {

// A listening socket bound to a file that only this user may connect to.
// The file goes when the listener does, unless something else has replaced
// it by then.
class LocalListener {
 public:
  LocalListener() = default;
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;
  ~LocalListener();

  // Listens at path, non-blocking and close-on-exec; whatever file is there
  // is replaced. False with the errno on failure.
  bool Listen(const std::string& path, int& error);
  // Listens on an abstract name ('\0' first), non-blocking and
  // close-on-exec. False with the errno on failure; EADDRINUSE: another
  // socket holds the name.
  bool ListenAbstract(const std::string& name, int& error);
  int Fd() const { return fd_.Get(); }

  struct Accepted {
    UniqueFd fd;    // non-blocking, close-on-exec; invalid when none was taken
    int error = 0;  // errno when none was taken; EAGAIN: none waits
  };
  Accepted Accept() const;

 private:
  UniqueFd fd_;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// Connects to the socket at path (or abstract name). Invalid when nobody
// listens there, or when the listener's queue stays full for the whole
// timeout (a hung owner).
UniqueFd ConnectLocal(const std::string& path, std::chrono::milliseconds timeout);

// The user of the process at the other end of a connected socket: who
// connected, or who listens.
std::optional<uid_t> PeerUid(int fd);

// Writes all of bytes to a non-blocking socket unless the peer takes none for
// the whole timeout.
bool WriteAll(int fd, std::string_view bytes, std::chrono::milliseconds timeout);

}  // namespace orvika
