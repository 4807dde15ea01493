#pragma once
// Fetches one camera snapshot at a time over HTTP/1.1 with the exact request
// a camera expects; keeps cookies and one idle connection between fetches,
// and can be aborted from another thread. Credentials in the URL are given
// only to a camera that challenges for them (Digest or Basic); a camera that
// has offered Digest to this client never gets Basic over plain http. https
// cameras are trusted through the system's CA store, else by the key recorded
// for them on first use. A multipart/x-mixed-replace reply (an MJPEG camera)
// is kept open and its parts handed on one by one as they arrive.
// The work is done by the camera client plugin (camera_client.h, which links
// libcurl): the first fetch loads it and makes its handles, on the fetching
// thread.

#include <filesystem>
#include <memory>
#include <string>

#include "core/known_cameras.h"
#include "net/camera_client.h"
#include "net/known_cameras_host.h"

namespace orvika {

class SnapshotClient {
 public:
  using Limits = ClientLimits;

  struct Trust {
    // Where https keys trusted on first use are kept; empty: none are.
    std::filesystem::path known_cameras = KnownCameras::DefaultPath();
    // A CA bundle to verify against instead of the system's (tests only).
    std::string ca_file;
  };

  using Status = FetchStatus;
  using Result = FetchResult;
  using StreamSink = CameraStreamSink;

  SnapshotClient() : SnapshotClient(Limits{}) {}
  explicit SnapshotClient(const Limits& limits) : SnapshotClient(limits, Trust{}) {}
  SnapshotClient(const Limits& limits, Trust trust);
  SnapshotClient(const SnapshotClient&) = delete;
  SnapshotClient& operator=(const SnapshotClient&) = delete;

  // Blocks until the body is in, the fetch fails or Abort() is called.
  // Every failure is a result, saying why; it never throws. When the plugin
  // or libcurl cannot be loaded every fetch fails, naming what is missing.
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
  const Limits limits_;
  const std::string ca_file_;
  KnownCamerasHost host_;
  FetchControl control_;
  // Made by the first fetch; used by the fetching thread only. Last, so it
  // goes first: it polls control_ and calls host_.
  std::unique_ptr<CameraClient> client_;
};

}  // namespace orvika
