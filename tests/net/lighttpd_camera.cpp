/*
 * Runs a real lighttpd as a child process on the loopback address, with its password file,
 * pictures, config and log in one scratch folder. The constructor writes the password file and the
 * pictures once, then calls Start() up to five times, asking for a port each time, until a
 * connection is accepted. pid_ tells whether there is a child to look after: Start() sets it, and
 * Stop(), which the destructor also calls, ends the child and sets it back to -1.
 */
#include "lighttpd_camera.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "camera_auth.h"
#include "loopback.h"

namespace orvika::test {
namespace {

constexpr const char* kServers[] = {"/usr/sbin/lighttpd", "/usr/bin/lighttpd"};

const char* Program() {
  for (const char* path : kServers) {
    if (::access(path, X_OK) == 0)
      return path;
  }
  return nullptr;
}

bool Accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (fd >= 0)
    ::close(fd);
  return ok;
}

}  // namespace

// Has to be true before a LighttpdCamera is built, since Start() makes a std::string of
// Program()'s result.
bool LighttpdCamera::Available() {
  return Program() != nullptr;
}

LighttpdCamera::LighttpdCamera(const std::vector<User>& users, const std::string& name,
                               const std::vector<uint8_t>& bytes) {
  // An htdigest line is name:realm:MD5(name:realm:password). The realm "cam" goes into the hash,
  // so it has to match the one in Start()'s auth.require.
  std::string htdigest;
  for (const User& u : users)
    htdigest += u.name + ":cam:" + Md5Hex(u.name + ":cam:" + u.password) + "\n";
  Spill(dir_ / "htdigest", htdigest);
  const std::string content(bytes.begin(), bytes.end());
  for (const char* area : {"digest", "basic"}) {
    std::filesystem::create_directories(dir_ / "www" / area);
    Spill(dir_ / "www" / area / name, content);
  }
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (Start(FreePort()))
      return;
  }
  // A failed Start() leaves no child behind. The destructor could not clean up here, as it does
  // not run after a throwing constructor.
  throw std::runtime_error("lighttpd did not start: " + ErrorLog());
}

LighttpdCamera::~LighttpdCamera() {
  Stop();
}

bool LighttpdCamera::Start(uint16_t port) {
  const std::string root = dir_.Path().string();
  Spill(dir_ / "lighttpd.conf",
        "server.document-root = \"" + root +
            "/www\"\n"
            "server.bind = \"127.0.0.1\"\n"
            "server.port = " +
            std::to_string(port) +
            "\n"
            "server.errorlog = \"" +
            root +
            "/error.log\"\n"
            "server.modules = (\"mod_auth\", \"mod_authn_file\")\n"
            "mimetype.assign = (\".jpg\" => \"image/jpeg\")\n"
            "auth.backend = \"htdigest\"\n"
            "auth.backend.htdigest.userfile = \"" +
            root +
            "/htdigest\"\n"
            "auth.require = (\n"
            "  \"/digest/\" => (\"method\" => \"digest\", \"realm\" => \"cam\",\n"
            "                 \"require\" => \"valid-user\"),\n"
            "  \"/basic/\" => (\"method\" => \"basic\", \"realm\" => \"cam\",\n"
            "                \"require\" => \"valid-user\"))\n");
  // Both strings are made before the fork, so the child has nothing left to do but exec.
  const std::string program = Program();
  const std::string config = (dir_ / "lighttpd.conf").string();
  const pid_t pid = ::fork();
  if (pid < 0)
    return false;
  if (pid == 0) {
    ::execl(program.c_str(), program.c_str(), "-D", "-f", config.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  pid_ = pid;
  port_ = port;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // 0 means the child still runs. Once reaped, its number may go to another process, so pid_ is
    // cleared and Stop() will not signal it.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;  // most likely the port was taken meanwhile
    }
    if (Accepts(port_))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Stop();
  return false;
}

void LighttpdCamera::Stop() {
  // kill() with -1 would signal every process this user may signal.
  if (pid_ <= 0)
    return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string LighttpdCamera::Url(std::string_view userinfo, std::string_view target) const {
  return "http://" + std::string(userinfo) + "@127.0.0.1:" + std::to_string(port_) +
         std::string(target);
}

std::string LighttpdCamera::ErrorLog() const {
  return Slurp(dir_ / "error.log");
}

}  // namespace orvika::test
