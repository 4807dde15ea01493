/*
 * Answers a request with a single picture, a live stream or the empty reply. CommandGet compares
 * the request with the current image name, then with the stream's name and the root addresses. A
 * remote picture is sent at once from the shown source; a local one goes through frames_, whose
 * callback completes the reply. Streams are left to hub_, which encodes through the same frames_.
 * The handler and the hub's encode source hold a plain pointer to the service, so it must outlive
 * their calls.
 */
#include "net/server/snapshot_service.h"

#include <chrono>
#include <optional>
#include <utility>

#include "core/log.h"
#include "net/server/http_date.h"
#include "net/server/root_action.h"
#include "net/server/stream_name.h"

namespace orvika {
namespace {
constexpr log::Channel kLog("server");
}  // namespace

SnapshotService::SnapshotService(std::shared_ptr<ShownSource> shown,
                                 FrameJpegCache::GrabFrameFn grab_frame,
                                 FrameJpegCache::LatestFrameFn latest_frame,
                                 PictureHub::Timing stream_timing)
    : shown_(std::move(shown)), frames_(std::move(grab_frame), latest_frame) {
  PictureHub::Sources sources;
  sources.current_cam = [shown = shown_] { return shown->ServedCam(); };
  sources.remote_picture = [shown = shown_] { return shown->JpegBytes(); };
  // frames_ took its own copy in the initializer list, so this last use may move it.
  sources.latest_frame = std::move(latest_frame);
  sources.encode_frame = [this](FrameJpegCache::Done done) { frames_.Get(std::move(done)); };
  hub_ = std::make_shared<PictureHub>(std::move(sources), stream_timing);
  // Holds the hub itself: a change told while the service goes finds the
  // hub stopped rather than gone.
  shown_->SetOnPictureChanged([hub = hub_] { hub->PictureChanged(); });
}

SnapshotService::~SnapshotService() {
  shown_->SetOnPictureChanged({});
  // Its thread calls into this service; connections may keep the hub itself.
  hub_->Stop();
}

namespace {

bool IsDocument(const std::string& document, const std::string& name) {
  // The size test runs first, so document[0] is read only when a character is there: "/image1.jpg"
  // (11) fits "image1.jpg" (10).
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
  // The first stream request starts the hub's thread; later ones find it running. If the start
  // throws, nothing has been sent yet.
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
  const std::string name = shown_->ImageName();
  if (!IsDocument(request.document, name)) {
    const std::optional<std::string> stream = StreamImageName(name);
    const RootAction action = RootActionOf(request.document, request.target);
    if (action == RootAction::kStream || (stream && IsDocument(request.document, *stream))) {
      SendStream(std::move(send));
      return;
    }
    // Streams have returned by now, so only "/?action=snapshot" goes on to the picture below,
    // whatever the image name is.
    if (action != RootAction::kSnapshot) {
      send(HttpReply{});
      return;
    }
  }

  HttpReply reply;
  reply.content_type = "image/jpg";
  reply.cache_control = "no-cache";
  reply.pragma = "no-cache";
  reply.expires = FormatLocalDate(std::chrono::system_clock::now());
  reply.connection = "close";
  reply.has_body = true;

  if (shown_->ServedCam() >= 0) {
    // The downloaded bytes themselves, shared.
    reply.body = shown_->JpegBytes();
    send(std::move(reply));
    return;
  }

  // The callback owns the reply and send, and moves both out when it runs, so it can answer only
  // once.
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
