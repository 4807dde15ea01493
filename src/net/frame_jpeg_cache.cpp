#include "net/frame_jpeg_cache.h"

#include <exception>
#include <utility>

namespace orvika {

FrameJpegCache::FrameJpegCache(GrabFrameFn grab_frame, LatestFrameFn latest_frame)
    : grab_frame_(std::move(grab_frame)), latest_frame_(std::move(latest_frame)) {}

bool FrameJpegCache::SameFrame(const Flight& flight, const SharedVideoFrame& frame) {
  if (!frame)
    return flight.frame == nullptr && !flight.done;
  // The weak owner keeps its control block, so no later frame can share it.
  return flight.frame == frame.get() && !flight.owner.owner_before(frame) &&
         !frame.owner_before(flight.owner);
}

void FrameJpegCache::Get(Done done) {
  SharedVideoFrame frame;
  try {
    frame = latest_frame_ ? latest_frame_() : nullptr;
  } catch (const std::exception& e) {
    done(Result{nullptr, e.what()});
    return;
  }

  std::shared_ptr<Flight> flight;
  Result ready;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (current_ && SameFrame(*current_, frame)) {
      if (!current_->done) {
        current_->waiters.push_back(std::move(done));
        return;
      }
      ready = current_->result;
    } else {
      flight = std::make_shared<Flight>();
      flight->owner = frame;
      flight->frame = frame.get();
      current_ = flight;
    }
  }
  if (!flight) {
    done(ready);
    return;
  }

  Result result = Produce(frame);

  std::vector<Done> waiters;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    flight->done = true;
    flight->result = result;
    waiters.swap(flight->waiters);
    // Only a real frame's picture is kept for later requests: a grab without
    // a frame, or a failure, is shared only with those who waited for it.
    if (current_ == flight && (!frame || !result.error.empty()))
      current_.reset();
  }
  for (Done& waiter : waiters)
    waiter(result);
  done(result);
}

FrameJpegCache::Result FrameJpegCache::Produce(const SharedVideoFrame& frame) {
  produced_.fetch_add(1);
  try {
    std::unique_ptr<JpegEncoder> encoder = TakeEncoder();
    ByteBuffer bytes;
    if (frame) {
      bytes = encoder->Encode(*frame);
    } else {
      // A bitmap of this request's own; a grab that finds no frame leaves it
      // empty, or black at the stream's size, and it is encoded either way.
      Bitmap bitmap;
      if (grab_frame_)
        grab_frame_(bitmap);
      bytes = encoder->Encode(bitmap);
    }
    ReturnEncoder(std::move(encoder));
    return Result{std::make_shared<const ByteBuffer>(std::move(bytes)), {}};
  } catch (const std::exception& e) {
    return Result{nullptr, e.what()};
  } catch (...) {
    return Result{nullptr, "Unknown error"};
  }
}

std::unique_ptr<JpegEncoder> FrameJpegCache::TakeEncoder() {
  {
    std::lock_guard<std::mutex> lock(encoders_mutex_);
    if (!idle_encoders_.empty()) {
      std::unique_ptr<JpegEncoder> encoder = std::move(idle_encoders_.back());
      idle_encoders_.pop_back();
      return encoder;
    }
  }
  return std::make_unique<JpegEncoder>();
}

void FrameJpegCache::ReturnEncoder(std::unique_ptr<JpegEncoder> encoder) {
  std::lock_guard<std::mutex> lock(encoders_mutex_);
  idle_encoders_.push_back(std::move(encoder));
}

}  // namespace orvika
