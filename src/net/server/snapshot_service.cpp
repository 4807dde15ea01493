#include "net/server/snapshot_service.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "core/log.h"
#include "net/server/http_date.h"
#include "net/server/stream_name.h"

namespace orvika {
namespace {
constexpr log::Channel kLog("server");
}  // namespace

SnapshotService::SnapshotService(std::function<std::string()> image_name,
                                 std::function<int32_t()> current_cam, const PictureSlot& picture,
                                 FrameJpegCache::GrabFrameFn grab_frame,
                                 FrameJpegCache::LatestFrameFn latest_frame,
                                 PictureHub::Timing stream_timing)
    : image_name_(std::move(image_name)),
      current_cam_(std::move(current_cam)),
      picture_(picture),
      frames_(std::move(grab_frame), latest_frame) {
  PictureHub::Sources sources;
  sources.current_cam = current_cam_;
  sources.remote_picture = [this]() -> SharedBytes {
    std::lock_guard<std::mutex> lock(picture_.FImageLock);
    return picture_.FJpeg ? picture_.FJpeg->Data() : nullptr;
  };
  sources.latest_frame = std::move(latest_frame);
  sources.encode_frame = [this](FrameJpegCache::Done done) { frames_.Get(std::move(done)); };
  hub_ = std::make_shared<PictureHub>(std::move(sources), stream_timing);
}

SnapshotService::~SnapshotService() {
  // Its thread calls into this service; connections may keep the hub itself.
  hub_->Stop();
}

namespace {

bool IsDocument(const std::string& document, const std::string& name) {
  return document.size() == name.size() + 1 && document[0] == '/' &&
         document.compare(1, std::string::npos, name) == 0;
}

}  // namespace

void SnapshotService::SendStream(SendReply send) {
  HttpReply reply;
  reply.content_type = std::string("multipart/x-mixed-replace; boundary=") + kStreamBoundary;
  reply.cache_control = "no-cache";
  reply.pragma = "no-cache";
  reply.connection = "close";
  hub_->Start();
  reply.stream = hub_;
  send(std::move(reply));
}

CommandHandler SnapshotService::Handler() {
  return
      [this](const HttpRequest& request, SendReply send) { CommandGet(request, std::move(send)); };
}

void SnapshotService::CommandGet(const HttpRequest& request, SendReply send) {
  // The name is copied under its lock before any other lock is taken.
  const std::string name = image_name_();
  if (!IsDocument(request.document, name)) {
    const std::optional<std::string> stream = StreamImageName(name);
    if (stream && IsDocument(request.document, *stream)) {
      SendStream(std::move(send));
      return;
    }
    send(HttpReply{});
    return;
  }

  HttpReply reply;
  reply.content_type = "image/jpg";
  reply.cache_control = "no-cache";
  reply.pragma = "no-cache";
  reply.expires = FormatLocalDate(std::chrono::system_clock::now());
  reply.connection = "close";
  reply.has_body = true;

  if (current_cam_() >= 0) {
    // The downloaded bytes themselves, shared: only the pointer is copied
    // under the lock.
    {
      std::lock_guard<std::mutex> lock(picture_.FImageLock);
      if (picture_.FJpeg)
        reply.body = picture_.FJpeg->Data();
    }
    send(std::move(reply));
    return;
  }

  frames_.Get([reply = std::move(reply),
               send = std::move(send)](const FrameJpegCache::Result& result) mutable {
    if (!result.error.empty()) {
      kLog.Warn("no picture of the local camera: ", result.error);
      MakeServerError(reply, result.error);
    } else
      reply.body = result.jpeg;
    send(std::move(reply));
  });
}

}  // namespace orvika
