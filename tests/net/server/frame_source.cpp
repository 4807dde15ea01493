#include "frame_source.h"

#include <memory>
#include <vector>

#include "test_jpeg.h"

namespace orvika::test {

namespace {

struct FrameHolder {
  std::vector<uint8_t> pixels;
  VideoFrame frame;
};

}  // namespace

SharedVideoFrame PatternFrame(int width, int height, int stride) {
  if (stride == 0)
    stride = width * 3;
  auto holder = std::make_shared<FrameHolder>();
  holder->pixels.assign(static_cast<size_t>(stride) * height, 0x5a);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t c = PatternColour(x, y, width, height);
      uint8_t* p = &holder->pixels[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3];
      p[0] = static_cast<uint8_t>(c >> 16);
      p[1] = static_cast<uint8_t>(c >> 8);
      p[2] = static_cast<uint8_t>(c);
    }
  }
  holder->frame = VideoFrame{width, height, stride, holder->pixels.data()};
  return SharedVideoFrame(holder, &holder->frame);
}

void FakeCapture::SetFrame(SharedVideoFrame frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  frame_ = std::move(frame);
}

void FakeCapture::SetStreamSize(int width, int height) {
  std::lock_guard<std::mutex> lock(mutex_);
  stream_width_ = width;
  stream_height_ = height;
}

bool FakeCapture::GrabFrame(Bitmap& bitmap) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++grabs_;
  changed_.notify_all();
  changed_.wait(lock, [this] { return !hold_; });
  if (frame_) {
    CopyFrame(*frame_, bitmap);
    return true;
  }
  if (stream_width_ > 0 && stream_height_ > 0)
    ResizeBlack(bitmap, stream_width_, stream_height_);
  return false;
}

SharedVideoFrame FakeCapture::LatestFrame() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frame_;
}

int FakeCapture::Grabs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return grabs_;
}

void FakeCapture::HoldGrabs() {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_ = true;
}

void FakeCapture::ReleaseGrabs() {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_ = false;
  changed_.notify_all();
}

bool FakeCapture::WaitGrabsBegun(int count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return grabs_ >= count; });
}

}  // namespace orvika::test
