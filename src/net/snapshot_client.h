#pragma once
// Fetches one camera snapshot at a time over HTTP/1.1 with the exact request
// a camera expects; keeps cookies and one idle connection between fetches,
// and can be aborted from another thread. Credentials in the URL are given
// only to a camera that challenges for them (Digest or Basic); a camera that
// has offered Digest to this client never gets Basic over plain http. https
// cameras are trusted through the system's CA store, else by the key recorded
// for them on first use. A multipart/x-mixed-replace reply (an MJPEG camera)
// is kept open and its parts handed on one by one as they arrive. libcurl is
// loaded, and the handles made, by the first fetch, on the fetching thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "core/known_cameras.h"
#include "media/jpeg_image.h"
#include "net/curl_handles.h"
#include "net/multipart_splitter.h"
#include "net/peer_key.h"
#include "net/wake_event.h"

namespace orvika {

class SnapshotClient {
 public:
  struct Limits {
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

  struct Trust {
    // Where https keys trusted on first use are kept; empty: none are.
    std::filesystem::path known_cameras = KnownCameras::DefaultPath();
    // A CA bundle to verify against instead of the system's (tests only).
    std::string ca_file;
  };

  enum class Status {
    Ok,
    Failed,
    Aborted,
    // An https camera showed another key than the one recorded for it.
    CertificateChanged,
  };

  struct Result {
    Status status = Status::Failed;
    ByteBuffer body;    // the whole body when Ok (empty for 204)
    std::string error;  // why it failed, for diagnostics
  };

  // Told of a live stream as it goes, on the fetching thread; neither call
  // may block for long, or the stream stalls behind it.
  class StreamSink {
   public:
    virtual ~StreamSink() = default;
    virtual void Started() = 0;
    // One part's bytes exactly as received.
    virtual void Part(ByteBuffer part) = 0;
  };

  SnapshotClient() : SnapshotClient(Limits{}) {}
  explicit SnapshotClient(const Limits& limits) : SnapshotClient(limits, Trust{}) {}
  SnapshotClient(const Limits& limits, Trust trust);
  SnapshotClient(const SnapshotClient&) = delete;
  SnapshotClient& operator=(const SnapshotClient&) = delete;

  // Blocks until the body is in, the fetch fails or Abort() is called.
  // When libcurl cannot be loaded every fetch fails, saying why.
  // Not to be called from two threads at once. With a sink, a live stream
  // goes to it part by part and the fetch lasts as long as the stream: it
  // never ends Ok, but fails when the stream ends, stalls or breaks, and is
  // Aborted by EndStream().
  Result Fetch(const std::string& url, StreamSink* sink = nullptr);

  // Thread-safe: ends a live stream in progress; later fetches go on.
  void EndStream();

  // Thread-safe: ends a fetch in progress at once and fails every later one.
  void Abort();

  // Frees libcurl's handles now, on the calling thread, which must be the
  // fetching one; a later fetch makes new ones.
  void Close();

 private:
  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  bool CheckHeaderLine(std::string_view line);
  // Fails the fetch with reason (the first one given wins) and drops the rest
  // of the reply.
  void Reject(std::string reason);
  // Loads libcurl and makes the handles kept between fetches; throws why not.
  void Open();
  void NewEasy();
  void UseOrigin(const std::string& origin);
  void StartStream(std::string_view content_type);
  // Notes the schemes a 401's WWW-Authenticate value offers.
  void NoteChallenge(std::string_view value);
  // At the end of a 401's head: remembers a camera that offered Digest, and
  // warns once per camera when its password is about to go out in clear.
  void ChallengeDone();
  bool TakeStream(const char* data, size_t n);
  Result FetchHttps(const std::string& host_port);
  // One TLS attempt: verified against the CA store (no pin) or accepting
  // exactly the pinned key.
  Result TransferTls(const std::optional<std::string>& pin);
  Result Transfer();

  const Limits limits_;
  const std::string ca_file_;
  KnownCameras known_;
  PeerKeyRecorder peer_key_;
  // Set by Open(); the handles exist only then.
  const curl::Library* api_ = nullptr;
  curl::Slist headers_;
  curl::Share share_;  // the cookies; outlives every easy handle
  curl::Easy easy_;
  curl::Multi multi_;   // holds the idle connection between fetches
  std::string origin_;  // "host:port" of that connection
  // Wakes the transfer's poll for Abort() and EndStream().
  WakeEvent wake_;
  std::atomic<bool> aborted_{false};
  std::atomic<bool> end_stream_{false};
  // Credentials were handed to libcurl since the handle was made: its
  // memory of a challenge must not reach the next camera.
  bool auth_used_ = false;
  // The last https fetch from this origin succeeded on its recorded key, so
  // the next one starts there instead of failing CA verification first.
  bool pinned_origin_ = false;
  // Cameras ("host:port") that offered Digest in this client's life. Over
  // plain http they are offered Digest only, so a forged challenge offering
  // only Basic cannot draw their password out in clear.
  std::set<std::string> digest_cameras_;
  // Cameras already warned about for taking Basic over plain http.
  std::set<std::string> basic_warned_;

  // State of the fetch in progress, touched only by the fetching thread.
  ByteBuffer body_;
  size_t dropped_ = 0;          // body bytes of a rejected reply, read and dropped
  int status_ = 0;              // of the response whose header is being read
  bool credentials_ = false;    // this fetch may answer a challenge
  std::string camera_;          // "host:port" of this fetch
  bool plain_http_ = false;     // this fetch is not over TLS
  bool basic_allowed_ = false;  // libcurl may answer with Basic
  // The schemes the 401 whose head is being read offers.
  bool offers_digest_ = false;
  bool offers_basic_ = false;
  CURLcode code_ = CURLE_OK;  // libcurl's result of the last transfer
  std::string failure_;       // why the reply is not used, set by a callback
  char error_buffer_[CURL_ERROR_SIZE] = {};
  StreamSink* sink_ = nullptr;
  std::optional<MultipartSplitter> splitter_;  // set while a stream lives
  std::chrono::steady_clock::time_point last_part_;
};

}  // namespace orvika
