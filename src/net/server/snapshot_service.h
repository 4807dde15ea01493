#pragma once
// The snapshot request handler: "/" followed by the image name gets a JPEG of
// the current source (the remote camera's picture as downloaded, or a frame of
// the local capture device encoded at quality 90); "/" followed by the stream
// name (stream_name.h) gets the live stream of the same pictures; any other
// document gets the empty reply.

#include <cstdint>
#include <memory>
#include <string>

#include "model/shown_source.h"
#include "net/server/frame_jpeg_cache.h"
#include "net/server/picture_hub.h"
#include "net/server/server_limits.h"

namespace orvika {

// Runs on the server's threads; every source it reads takes its own lock, and
// it never holds two at once.
class SnapshotService {
 public:
  // shown says what is served under which name, and holds the remote
  // picture; the service listens there for new pictures. grab_frame and
  // latest_frame are the capture graph's. The service must outlive every
  // server that calls it.
  SnapshotService(std::shared_ptr<ShownSource> shown, FrameJpegCache::GrabFrameFn grab_frame,
                  FrameJpegCache::LatestFrameFn latest_frame,
                  PictureHub::Timing stream_timing = {});
  // Ends the stream's thread; streams still open get nothing more.
  ~SnapshotService();
  SnapshotService(const SnapshotService&) = delete;
  SnapshotService& operator=(const SnapshotService&) = delete;

  // The handler itself (IdHTTPServerCommandGet).
  void CommandGet(const HttpRequest& request, SendReply send);

  // CommandGet bound to this service, for HttpServer.
  CommandHandler Handler();

  // Local pictures produced so far; requests and streams that shared one
  // count once.
  uint64_t LocalPicturesProduced() const { return frames_.Produced(); }

  // A new picture may be there: the remote picture changed, a local frame
  // arrived, or the current source changed. Any thread; cheap.
  void PictureChanged() { hub_->PictureChanged(); }
  // The current source changed: the stream looks at it at once.
  void SourceChanged() { hub_->PictureChanged(); }
  // Connections streaming now.
  size_t StreamClients() const { return hub_->Subscribers(); }

 private:
  void SendStream(SendReply send);

  std::shared_ptr<ShownSource> shown_;
  FrameJpegCache frames_;
  // After frames_, which it uses: it goes first.
  std::shared_ptr<PictureHub> hub_;
};

}  // namespace orvika
