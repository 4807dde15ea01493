#pragma once
// The cameras whose https key the user trusted on first use: one line per
// camera, "host:port sha256//<base64 of the SHA-256 of its public key>", in a
// per-user file. A camera is forgotten by removing its line. Copies of the
// program running at once share the file: each writer holds a lock on
// "<file>.lock" beside it, merges into what the file holds then, and makes the
// new file durable before it replaces the old one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/disk_file.h"

namespace orvika {

class KnownCameras {
 public:
  // $XDG_CONFIG_HOME/orvika/known_cameras (~/.config/orvika/known_cameras);
  // empty when no per-user folder can be found.
  static std::filesystem::path DefaultPath();

  explicit KnownCameras(std::filesystem::path file);

  const std::filesystem::path& File() const { return file_; }

  // The pin recorded for host_port ("cam:443", "[::1]:8443"; the host
  // compares without regard to case), read from the file as it is now.
  std::optional<std::string> Lookup(std::string_view host_port);

  // Adds a line for host_port, creating the file and its folder (0700) when
  // needed; the rest of the file stays as it was. The file is replaced
  // atomically, its bytes and the rename on disk before this returns. When the
  // file already holds a line for host_port (another copy recorded it first)
  // nothing is added, and true means that line holds pin. False when the file
  // cannot be written.
  bool Record(std::string_view host_port, std::string_view pin);

 private:
  struct Entry {
    std::string host_port;  // host lower-cased
    std::string pin;
  };
  // Re-reads the file when it changed since the last read.
  void Refresh();
  // The entries of the file's text, in file order.
  static std::vector<Entry> Parse(std::string_view text);

  std::filesystem::path file_;
  std::optional<FileStamp> stamp_;
  std::vector<Entry> entries_;
};

}  // namespace orvika
