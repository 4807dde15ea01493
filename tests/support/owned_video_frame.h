#pragma once
// A raw video frame in GStreamer memory of its own, mapped for writing while
// the object lives, and seen as a VideoFrame in its own format, as a device
// or decoder hands frames on. For tests and benches that paint frames.

#include <gst/video/video.h>

#include <stdexcept>

#include "media/video_frame.h"

namespace orvika::test {

class OwnedVideoFrame {
 public:
  explicit OwnedVideoFrame(const GstVideoInfo& info)
      : info_(info), buffer_(gst_buffer_new_allocate(nullptr, info.size, nullptr)) {
    if (buffer_ == nullptr || !gst_video_frame_map(&mapped_, &info_, buffer_, GST_MAP_READWRITE)) {
      if (buffer_ != nullptr)
        gst_buffer_unref(buffer_);
      throw std::runtime_error("cannot map a video frame");
    }
    frame_ = VideoFrame{GST_VIDEO_FRAME_WIDTH(&mapped_), GST_VIDEO_FRAME_HEIGHT(&mapped_),
                        GST_VIDEO_FRAME_PLANE_STRIDE(&mapped_, 0), nullptr, &mapped_};
  }
  ~OwnedVideoFrame() {
    gst_video_frame_unmap(&mapped_);
    gst_buffer_unref(buffer_);
  }
  OwnedVideoFrame(const OwnedVideoFrame&) = delete;
  OwnedVideoFrame& operator=(const OwnedVideoFrame&) = delete;

  // For painting the frame's components.
  GstVideoFrame& Mapped() { return mapped_; }
  const VideoFrame& Frame() const { return frame_; }

 private:
  GstVideoInfo info_;
  GstBuffer* buffer_;
  GstVideoFrame mapped_{};
  VideoFrame frame_;
};

}  // namespace orvika::test
