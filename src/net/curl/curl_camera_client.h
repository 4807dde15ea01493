#pragma once
// The camera client on libcurl, inside the plugin (net/camera_client.h).
// Fetches one camera snapshot at a time over HTTP/1.1 with the exact request
// a camera expects; keeps cookies and one idle connection between fetches.
// Credentials are given only to a camera that challenges for them (Digest or
// Basic); a camera that has offered Digest to this client never gets Basic
// over plain http. https cameras are trusted through the CA store, else by
// the key recorded for them on first use (which needs libcurl built on
// OpenSSL: tls_backend.h). A multipart/x-mixed-replace reply (an MJPEG
// camera) is kept open and its parts handed on one by one as they arrive.

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "net/camera_client.h"
#include "net/curl/curl_handles.h"
#include "net/curl/peer_key.h"
#include "net/multipart_splitter.h"

namespace orvika {

class CurlCameraClient final : public CameraClient {
 public:
  // setup's host and control outlive the client.
  explicit CurlCameraClient(const ClientSetup& setup);

  FetchResult Fetch(const FetchTarget& target, CameraStreamSink* sink) override;
  void Close() override;

 private:
  using Result = FetchResult;
  using Status = FetchStatus;

  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  bool CheckHeaderLine(std::string_view line);
  // Fails the fetch with reason (the first one given wins) and drops the rest
  // of the reply.
  void Reject(std::string reason);
  // Makes the handles kept between fetches; throws why not.
  void Open();
  void NewEasy();
  void UseOrigin(const std::string& origin);
  // The fetch; throws what libcurl or the system refuses, which Fetch() turns
  // into a failed result.
  Result Start(const FetchTarget& target);
  void StartStream(std::string_view content_type);
  // Notes the schemes a 401's WWW-Authenticate value offers.
  void NoteChallenge(std::string_view value);
  // At the end of a 401's head: remembers a camera that offered Digest, and
  // warns once per camera when its password is about to go out in clear.
  void ChallengeDone();
  bool TakeStream(const char* data, size_t n);
  void UseMethod(const FetchTarget& parts);
  Result FetchHttps(const std::string& host_port);
  // Fails an https fetch that would need the camera's key (pinning) when
  // libcurl's TLS library is not OpenSSL, and says why.
  void RefusePinning(Result& failed);
  // One TLS attempt: verified against the CA store (no pin) or accepting
  // exactly the pinned key.
  Result TransferTls(const std::optional<std::string>& pin);
  Result Transfer();
  std::string KeyChanged() const;

  const ClientLimits limits_;
  const std::string ca_file_;
  ClientHost& host_;
  FetchControl& control_;
  PeerKeyRecorder peer_key_;
  // Made by Open().
  curl::Slist headers_;
  // The request headers of the POST in progress (its content type).
  curl::Slist post_headers_;
  curl::Share share_;  // the cookies; outlives every easy handle
  curl::Easy easy_;
  curl::Multi multi_;   // holds the idle connection between fetches
  std::string origin_;  // "host:port" of that connection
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
  size_t dropped_ = 0;            // body bytes of a rejected reply, read and dropped
  int status_ = 0;                // of the response whose header is being read
  bool credentials_ = false;      // this fetch may answer a challenge
  bool keep_error_body_ = false;  // this fetch keeps a failing reply's body
  std::string camera_;            // "host:port" of this fetch
  bool plain_http_ = false;       // this fetch is not over TLS
  bool basic_allowed_ = false;    // libcurl may answer with Basic
  // The schemes the 401 whose head is being read offers.
  bool offers_digest_ = false;
  bool offers_basic_ = false;
  CURLcode code_ = CURLE_OK;  // libcurl's result of the last transfer
  std::string failure_;       // why the reply is not used, set by a callback
  char error_buffer_[CURL_ERROR_SIZE] = {};
  CameraStreamSink* sink_ = nullptr;
  std::optional<MultipartSplitter> splitter_;  // set while a stream lives
  std::chrono::steady_clock::time_point last_part_;
};

}  // namespace orvika
