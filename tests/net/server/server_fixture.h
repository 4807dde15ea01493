#pragma once
// A real snapshot server on an ephemeral loopback port, fed by the same kinds
// of sources the main window gives it, and checks of its replies' bytes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "frame_source.h"
#include "model/shown_source.h"
#include "net/server/http_server.h"
#include "net/server/snapshot_service.h"
#include "raw_client.h"

namespace orvika::test {

using SystemTime = std::chrono::system_clock::time_point;

class ServerFixture : public testing::Test {
 protected:
  ServerFixture();
  ~ServerFixture() override;

  // Short times, so the limit tests end quickly.
  static ServerLimits FastLimits();

  // Makes the service afresh with these stream times; before StartServer.
  void MakeService(PictureHub::Timing stream_timing);
  // Starts a server on a free port; with no handler it serves the snapshot
  // service.
  void StartServer(ServerLimits limits = FastLimits(), CommandHandler handler = {});
  uint16_t Port() const { return server_->LocalPort(); }
  // Waits until the server holds count open connections. A client that has
  // sent nothing reaches it only after a moment (the kernel holds it back
  // until its first bytes or about a second).
  bool WaitOpenConnections(size_t count);

  void SetImageName(const std::string& name);
  // Decodes jpeg into the remote picture slot, as the poller does.
  void SetRemotePicture(const ByteBuffer& jpeg);
  ByteBuffer RemoteBytes() const;

  std::shared_ptr<ShownSource> shown_ = std::make_shared<ShownSource>();
  FakeCapture capture_;
  std::unique_ptr<SnapshotService> service_;
  std::unique_ptr<HttpServer> server_;
};

// The picture reply's head for a body of length bytes.
std::string PictureHead(size_t length, const std::string& expires);
// The empty reply, whole.
std::string EmptyReply();

// Checks reply byte for byte against the picture reply carrying body (no body
// for HEAD); its Expires line must name a second between before and after.
void ExpectPictureReply(const std::string& reply, const ByteBuffer& body, bool head,
                        SystemTime before, SystemTime after);

// The body of a reply (what follows the empty line).
std::string BodyOf(const std::string& reply);

}  // namespace orvika::test
