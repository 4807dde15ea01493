#pragma once
// The live stream's source: follows the current picture (the remote camera's
// bytes as received, or the local device's frames encoded once for everyone)
// and offers each new one to every streaming connection.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "media/jpeg_image.h"
#include "media/video_frame.h"
#include "net/server/frame_jpeg_cache.h"
#include "net/server/picture_stream.h"

namespace orvika {

// One thread of its own looks for new pictures while anyone streams, so no
// server thread ever waits for a picture, and no picture is made while nobody
// watches.
class PictureHub : public PictureStream, public std::enable_shared_from_this<PictureHub> {
 public:
  struct Sources {
    // GetCurrentCam: negative while a local device is current.
    std::function<int32_t()> current_cam;
    // The remote picture's bytes (null before the first).
    std::function<SharedBytes()> remote_picture;
    // The capture graph's newest frame (null before the first).
    FrameJpegCache::LatestFrameFn latest_frame;
    // The JPEG of the frame current now, shared with the snapshot requests.
    std::function<void(FrameJpegCache::Done)> encode_frame;
  };
  struct Timing {
    // With no new picture, the last one is sent again this often, so clients
    // and proxies do not time out.
    std::chrono::milliseconds repeat{5'000};
    // How often the sources are looked at besides when told of a change, so
    // a switch of source or a picture nobody reported is still followed.
    // (An MJPEG camera's parts may come faster than anyone reports them.)
    std::chrono::milliseconds look{40};
  };

  PictureHub(Sources sources, Timing timing);
  ~PictureHub() override;
  PictureHub(const PictureHub&) = delete;
  PictureHub& operator=(const PictureHub&) = delete;

  // Starts the thread unless it runs; throws as std::thread does.
  void Start();
  // Ends the thread; the sources are not called afterwards. Subscribers stay
  // but get nothing more.
  void Stop();

  // A new picture may be there (a download finished, a frame arrived, the
  // source changed). Any thread; costs nothing while nobody streams.
  void PictureChanged();

  void Subscribe(std::weak_ptr<StreamSink> sink) override;
  void Unsubscribe(const StreamSink* sink) override;

  size_t Subscribers() const;

 private:
  struct Subscriber {
    const StreamSink* key;
    std::weak_ptr<StreamSink> sink;
  };

  void Run();
  // Looks at the current source and publishes a picture new to the stream.
  void Look();
  // Sends picture to every subscriber unless the source changed since epoch.
  void Publish(const SharedBytes& picture, bool local, uint64_t epoch);
  // Under mutex_: the last picture is no longer what the snapshot serves;
  // it is neither repeated nor given to newcomers, and an encode begun
  // before is not sent.
  void Forget();
  // Whether picture (of the local side or not) is still the current
  // source's; called without mutex_.
  bool StillServed(const SharedBytes& picture, bool local) const;

  Sources sources_;
  Timing timing_;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::vector<Subscriber> subscribers_;
  SharedBytes latest_;         // what went out last; null while nobody streams
  bool latest_local_ = false;  // latest_ is a picture of the local side
  uint64_t epoch_ = 0;         // counts Forget()s
  std::chrono::steady_clock::time_point sent_at_;
  // The local frame last handed to the encoder: its identity only.
  FrameIdentity frame_;
  bool encoding_ = false;  // one encode at a time: the newest frame wins
  bool local_ = false;     // the local device was current at the last look
  bool changed_ = false;
  bool stopping_ = false;
  log::ChangeLog encode_failures_{log::Channel("stream")};
  std::thread thread_;
};

}  // namespace orvika
