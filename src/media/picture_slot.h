#pragma once
// The current remote picture shared by the poller, the painting and the
// snapshot server.

#include <memory>
#include <mutex>

#include "media/jpeg_image.h"

namespace orvika {

// FImageLock guards FJpeg and FImageReady and is held only for a copy or a
// swap of the pointer and the flag, never for a download, a decode or a draw.
struct PictureSlot {
  mutable std::mutex FImageLock;
  SharedJpeg FJpeg = std::make_shared<const JpegImage>();
  bool FImageReady = false;
};

}  // namespace orvika
