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
#include "model/source.h"

namespace orvika {

// The session writes the source and the name (UI thread), the poller the
// picture; any thread reads. Each part has its own lock, and no call holds two.
class ShownSource {
 public:
  ShownSource() = default;
  ShownSource(const ShownSource&) = delete;
  ShownSource& operator=(const ShownSource&) = delete;

  // The source, kind and index together: one store, so no reader sees the
  // index of one source with the kind of another.
  Source Current() const { return source_.load(); }
  void SetSource(Source source) { source_ = source; }

  // n >= 0: remote camera n of the list; n < 0: local device ~n.
  int32_t CurrentCam() const { return Current().index; }
  // A plain source: camera n (not live) or device ~n.
  void SetCurrentCam(int32_t cam) {
    SetSource({cam < 0 ? SourceKind::kLocalDevice : SourceKind::kNetworkCamera, cam});
  }

  // What the snapshot server serves: n >= 0 the remote picture of camera n,
  // negative the capture graph's frames (a local device or a live camera).
  int32_t ServedCam() const {
    const Source source = Current();
    return source.Live() ? (source.index < 0 ? source.index : -1) : source.index;
  }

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
  std::atomic<Source> source_{Source{SourceKind::kNothing, 0}};

  mutable std::mutex FHttpLock;
  std::string FHttpImageName = "image1.jpg";

  PictureSlot picture_;  // guarded by its FImageLock

  mutable std::mutex listener_lock_;
  std::function<void()> listener_;
};

}  // namespace orvika
