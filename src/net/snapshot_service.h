#pragma once
// The snapshot request handler: "/" followed by the image name gets a JPEG of
// the current source (the remote camera's picture as downloaded, or a frame of
// the local capture device encoded at quality 90); any other document gets
// the empty reply.

#include <cstdint>
#include <functional>
#include <string>

#include "media/picture_slot.h"
#include "net/frame_jpeg_cache.h"
#include "net/server_limits.h"

namespace orvika {

// Runs on the server's threads; every source it reads takes its own lock, and
// it never holds two at once.
class SnapshotService {
 public:
  // image_name returns a copy of the served file name taken under its lock;
  // current_cam is GetCurrentCam (negative: a local device is current);
  // picture is the remote picture slot; grab_frame and latest_frame are the
  // capture graph's. The service must outlive every server that calls it.
  SnapshotService(std::function<std::string()> image_name, std::function<int32_t()> current_cam,
                  const PictureSlot& picture, FrameJpegCache::GrabFrameFn grab_frame,
                  FrameJpegCache::LatestFrameFn latest_frame);
  SnapshotService(const SnapshotService&) = delete;
  SnapshotService& operator=(const SnapshotService&) = delete;

  // The handler itself (IdHTTPServerCommandGet).
  void CommandGet(const HttpRequest& request, SendReply send);

  // CommandGet bound to this service, for HttpServer.
  CommandHandler Handler();

  // Local pictures produced so far; requests that shared one count once.
  uint64_t LocalPicturesProduced() const { return frames_.Produced(); }

 private:
  std::function<std::string()> image_name_;
  std::function<int32_t()> current_cam_;
  const PictureSlot& picture_;
  FrameJpegCache frames_;
};

}  // namespace orvika
