#include "model/shown_source.h"

#include <utility>

namespace orvika {

std::string ShownSource::ImageName() const {
  std::lock_guard lock(FHttpLock);
  return FHttpImageName;
}

void ShownSource::SetImageName(std::string name) {
  std::lock_guard lock(FHttpLock);
  FHttpImageName = std::move(name);
}

SharedJpeg ShownSource::Jpeg() const {
  std::lock_guard lock(picture_.FImageLock);
  return picture_.FJpeg;
}

SharedJpeg ShownSource::ReadyJpeg() const {
  std::lock_guard lock(picture_.FImageLock);
  if (!picture_.FImageReady || !picture_.FJpeg || picture_.FJpeg->Empty())
    return nullptr;
  return picture_.FJpeg;
}

SharedBytes ShownSource::JpegBytes() const {
  // Only the pointer is copied under the lock.
  std::lock_guard lock(picture_.FImageLock);
  return picture_.FJpeg ? picture_.FJpeg->Data() : nullptr;
}

void ShownSource::SetOnPictureChanged(std::function<void()> listener) {
  {
    std::lock_guard lock(listener_lock_);
    listener_.swap(listener);
  }
  // The one replaced goes here, outside the lock: it may hold the last
  // reference to whatever it called, whose teardown takes locks of its own.
}

void ShownSource::PictureChanged() const {
  std::function<void()> listener;
  {
    std::lock_guard lock(listener_lock_);
    listener = listener_;
  }
  if (listener)
    listener();
}

}  // namespace orvika
