/*
 * Forks a program with one pipe on its stdin and another shared by its stdout and stderr, feeds it
 * the input, then gathers the output until end of file or the deadline, and last reaps it for its
 * exit code. The parent drops its copy of the output's write end before reading, since end of file
 * comes only when no process holds that end.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace orvika::test {
namespace {

// O_CLOEXEC closes these descriptors when the program starts; the dup2 copies on 0, 1 and 2 don't
// carry the flag and stay open.
class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) < 0)
      throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void CloseRead() { Close(fds_[0]); }
  void CloseWrite() { Close(fds_[1]); }

 private:
  static void Close(int& fd) {
    // -1 marks an end as closed, so the destructor doesn't close a number the system may have
    // handed out again.
    if (fd >= 0)
      ::close(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& input,
                      std::chrono::seconds limit) {
  Pipe in, out;
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  // execvp finds the end of the arguments by this null; the pointers borrow argv's strings.
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0)
    throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    ::dup2(in.read_end(), STDIN_FILENO);
    ::dup2(out.write_end(), STDOUT_FILENO);
    ::dup2(out.write_end(), STDERR_FILENO);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  in.CloseRead();
  out.CloseWrite();
  // The input is small: it fits the pipe, so the write never blocks.
  [[maybe_unused]] const ssize_t written = ::write(in.write_end(), input.data(), input.size());
  // Gives the program end of file on its stdin after the input.
  in.CloseWrite();

  ProgramRun run;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{out.read_end(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
      continue;
    const ssize_t n = ::read(out.read_end(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    run.output.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program that can't be started shows up here as 127, from the child's _exit.
  if (!run.timed_out && WIFEXITED(status))
    run.exit_code = WEXITSTATUS(status);
  return run;
}

}  // namespace orvika::test
