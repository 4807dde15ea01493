#pragma once
// Collects what this process writes to stderr (file descriptor 2) for one
// scope, through a temporary file, so a test can read the log lines the
// code under test wrote. Lines other threads write meanwhile land there too.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvika::test {

class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    char name[] = "/tmp/orvika-stderr-XXXXXX";
    file_ = ::mkstemp(name);
    if (file_ < 0)
      throw std::runtime_error("mkstemp");
    ::unlink(name);
    saved_ = ::dup(2);
    ::dup2(file_, 2);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture() {
    Restore();
    ::close(file_);
  }

  // Everything written so far; stderr is given back at the first call.
  std::string Text() {
    Restore();
    std::string text;
    char buf[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(file_, buf, sizeof buf, at);
      if (n <= 0)
        break;
      text.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return text;
  }

  // The lines of Text() that contain needle.
  std::vector<std::string> LinesWith(const std::string& needle) {
    std::vector<std::string> lines;
    const std::string text = Text();
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos)
        end = text.size();
      std::string line = text.substr(at, end - at);
      if (line.find(needle) != std::string::npos)
        lines.push_back(std::move(line));
      at = end + 1;
    }
    return lines;
  }

 private:
  void Restore() {
    if (saved_ < 0)
      return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }

  int file_ = -1;
  int saved_ = -1;
};

}  // namespace orvika::test
