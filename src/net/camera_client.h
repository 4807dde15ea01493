#pragma once
// The camera client's libcurl half and the program, apart: the half that
// links libcurl and OpenSSL is a plugin of ours (liborvika_camera_client.so),
// loaded by the first fetch (camera_client_plugin.h), so that a start never
// pays for the score of libraries libcurl brings. This is all the two share:
// plain types, interfaces whose every function is virtual or inline, the
// wake-up event (whose code is built into both) and the name of the one
// symbol the plugin exports. The plugin links nothing of the program's: it
// reaches the program through ClientHost only.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "media/jpeg_image.h"
#include "net/wake_event.h"

namespace orvika {

struct ClientLimits {
  std::chrono::milliseconds connect_timeout{5000};
  // A slow camera may take 20 seconds for one picture; this bounds a
  // camera that accepts and then never finishes.
  // A live stream has no end; instead it fails when no part completes
  // for this long.
  std::chrono::milliseconds total_timeout{30000};
  std::chrono::milliseconds stream_stall{10000};
  size_t max_body = size_t{32} << 20;
  // Longest status or header line, CR LF not counted.
  size_t max_line = 16384;
};

enum class FetchStatus {
  Ok,
  Failed,
  Aborted,
  // An https camera showed another key than the one recorded for it.
  CertificateChanged,
};

struct FetchResult {
  FetchStatus status = FetchStatus::Failed;
  ByteBuffer body;      // the whole body when Ok (empty for 204); see keep_error_body
  std::string error;    // why it failed, for diagnostics
  int http_status = 0;  // the last reply's status; 0 when none came
};

// Told of a live stream as it goes, on the fetching thread; neither call
// may block for long, or the stream stalls behind it.
class CameraStreamSink {
 public:
  virtual ~CameraStreamSink() = default;
  virtual void Started() = 0;
  // One part's bytes exactly as received.
  virtual void Part(ByteBuffer part) = 0;
};

// One fetch, its URL already taken apart (request_url.h, camera_url.h).
struct FetchTarget {
  std::string scheme;     // "http" or "https"
  std::string host_port;  // as written, without credentials
  std::string target;     // the request target as it goes on the wire
  bool has_credentials = false;
  std::string user;
  std::string password;
  // A POST of this body (a SOAP request) instead of a GET when the content
  // type is set; never with a sink.
  std::string post_content_type;
  std::string post_body;
  // Keeps the body of a reply whose status is no success (a SOAP fault
  // comes with 400 or 500), within max_body; the fetch fails all the same.
  bool keep_error_body = false;
};

// Set by other threads to end the fetch in progress: the fetching thread
// polls wake's descriptor beside its sockets.
struct FetchControl {
  WakeEvent wake;
  std::atomic<bool> aborted{false};     // this fetch and every later one
  std::atomic<bool> end_stream{false};  // the live stream in progress
};

// What the plugin asks of the program, on the fetching thread.
class ClientHost {
 public:
  // The key recorded for an https camera ("host:port"), if any.
  virtual std::optional<std::string> RecordedKey(std::string_view host_port) = 0;
  // Records a camera's key on first use; false when it cannot be written.
  virtual bool RecordKey(std::string_view host_port, std::string_view pin) = 0;
  // Where the keys are kept, for messages; empty when nowhere.
  virtual std::string KeyFile() const = 0;
  virtual void Warn(std::string_view message) = 0;
  virtual void Error(std::string_view message) = 0;

 protected:
  ~ClientHost() = default;
};

struct ClientSetup {
  ClientLimits limits;
  std::string ca_file;  // a CA bundle instead of the system's; empty: the system's
  ClientHost* host = nullptr;
  FetchControl* control = nullptr;  // outlives the client
};

// The plugin's client: one fetch at a time, on one thread, which also makes
// and frees its libcurl handles.
class CameraClient {
 public:
  virtual ~CameraClient() = default;
  // Never throws: every failure is a result.
  virtual FetchResult Fetch(const FetchTarget& target, CameraStreamSink* sink) = 0;
  // Frees the libcurl handles; a later fetch makes new ones.
  virtual void Close() = 0;
};

// The plugin's one exported function: sets up libcurl at its first call and
// makes a client; throws std::runtime_error when libcurl cannot be set up.
using MakeCameraClientFunction = void(const ClientSetup& setup,
                                      std::unique_ptr<CameraClient>& made);
inline constexpr char kMakeCameraClientSymbol[] = "orvika_make_camera_client";

}  // namespace orvika
