/*
 * Turns a URL into a FetchTarget for a plugin client that the first valid fetch makes and later
 * ones reuse. Abort and EndStream reach a running fetch through control_, shared with that client.
 * Fetch clears only the end-of-stream flag, so an abort is final.
 */
#include "net/snapshot_client.h"

#include <exception>

#include "core/camera_url.h"
#include "core/log.h"
#include "net/camera_client_plugin.h"
#include "net/request_url.h"

namespace orvika {
namespace {

constexpr log::Channel kLog("client");

}  // namespace

SnapshotClient::SnapshotClient(const Limits& limits, Trust trust)
    : limits_(limits),
      ca_file_(std::move(trust.ca_file)),
      host_(std::move(trust.known_cameras), kLog) {}

SnapshotClient::Result SnapshotClient::Fetch(const std::string& url, StreamSink* sink) {
  Result result;
  control_.end_stream.store(false);
  if (control_.aborted.load()) {
    result.status = Status::Aborted;
    return result;
  }

  // Checked before anything is loaded.
  const RequestUrl parts = SplitRequestUrl(url);
  if (parts.scheme != "http" && parts.scheme != "https") {
    result.error = "unsupported scheme \"" + parts.scheme + "\": only http and https";
    return result;
  }
  const CameraUrl camera = ParseCameraUrl(url);
  FetchTarget target;
  target.scheme = parts.scheme;
  target.host_port = camera.host_port;
  target.target = parts.target;
  target.has_credentials = camera.has_credentials;
  target.user = camera.user;
  target.password = camera.password;

  try {
    // When Make throws, client_ stays null and the next fetch tries again.
    if (!client_)
      client_ = CameraClientPlugin::Process().Make({limits_, ca_file_, &host_, &control_});
  } catch (const std::exception& e) {
    result.error = e.what();
    return result;
  }
  return client_->Fetch(target, sink);
}

void SnapshotClient::Abort() {
  // The flag is set before the signal, so a fetch it wakes finds the abort.
  control_.aborted.store(true);
  control_.wake.Signal();
}

void SnapshotClient::EndStream() {
  control_.end_stream.store(true);
  control_.wake.Signal();
}

void SnapshotClient::Close() {
  // The client object itself is kept, so a later fetch does not call Make again.
  if (client_)
    client_->Close();
}

}  // namespace orvika
