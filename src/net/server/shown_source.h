#pragma once
// What the window shows, kept apart from the window so that the poller, the
// capture side and the snapshot server read it without calling into widgets:
// the current source, the file name the server answers to, and the current
// remote picture.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "media/jpeg_image.h"
#include "media/picture_slot.h"

namespace orvika {

// The UI thread writes the source and the name, the poller the picture; any
// thread reads. Each part has its own lock, and no call holds two.
class ShownSource {
 public:
  ShownSource() = default;
  ShownSource(const ShownSource&) = delete;
  ShownSource& operator=(const ShownSource&) = delete;

  // n >= 0: remote camera n of the list; n < 0: local device ~n.
  int32_t CurrentCam() const { return current_cam_.load(); }
  void SetCurrentCam(int32_t cam) { current_cam_ = cam; }

  // A network (rtsp://) camera of the list is shown live, like a device.
  bool StreamShown() const { return stream_shown_.load(); }
  void SetStreamShown(bool shown) { stream_shown_ = shown; }

  // What the snapshot server serves: n >= 0 the remote picture of camera n,
  // negative the capture graph's frames (a local device or a live camera).
  int32_t ServedCam() const { return StreamShown() ? -1 : CurrentCam(); }

  // The file name the snapshot server answers to; copied under its lock.
  std::string ImageName() const;
  void SetImageName(std::string name);

  // The remote picture slot, written by the poller.
  PictureSlot& Picture() { return picture_; }
  const PictureSlot& Picture() const { return picture_; }
  // The remote picture as it is, ready or not.
  SharedJpeg Jpeg() const;
  // The remote picture once a decode has made it ready and it has pixels,
  // else null.
  SharedJpeg ReadyJpeg() const;
  // The downloaded bytes of the remote picture (null before the first).
  SharedBytes JpegBytes() const;

  // Whoever serves the pictures hears of a change here (one listener; an
  // empty function removes it). Called without any lock held.
  void SetOnPictureChanged(std::function<void()> listener);
  // A new picture may be there: a download finished, a frame arrived.
  // Any thread; cheap.
  void PictureChanged() const;

 private:
  std::atomic<int32_t> current_cam_{0};
  std::atomic<bool> stream_shown_{false};

  mutable std::mutex name_lock_;  // FHttpLock
  std::string image_name_ = "image1.jpg";

  PictureSlot picture_;  // guarded by its FImageLock

  mutable std::mutex listener_lock_;
  std::function<void()> listener_;
};

}  // namespace orvika
