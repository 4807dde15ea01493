#pragma once
// lighttpd on 127.0.0.1 standing in for a camera that asks for a password:
// a real server's Digest and Basic checks, to hold our client (and our fake
// camera's checks) against. Files under /digest/ ask for Digest, those under
// /basic/ for Basic, both in the realm "cam".

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scratch_dir.h"

namespace orvika::test {

class LighttpdCamera {
 public:
  struct User {
    std::string name;
    std::string password;
  };

  // Whether lighttpd is installed.
  static bool Available();

  // Starts lighttpd serving the same bytes at /digest/<name> and
  // /basic/<name>; throws when it does not come up.
  LighttpdCamera(const std::vector<User>& users, const std::string& name,
                 const std::vector<uint8_t>& bytes);
  ~LighttpdCamera();
  LighttpdCamera(const LighttpdCamera&) = delete;
  LighttpdCamera& operator=(const LighttpdCamera&) = delete;

  uint16_t Port() const { return port_; }
  // "http://<userinfo>@127.0.0.1:<port><target>".
  std::string Url(std::string_view userinfo, std::string_view target) const;
  // What lighttpd logged, for a failing test's message.
  std::string ErrorLog() const;

 private:
  bool Start(uint16_t port);
  void Stop();

  ScratchDir dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace orvika::test
