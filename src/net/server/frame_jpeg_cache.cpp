#include "net/server/frame_jpeg_cache.h"

#include <exception>
#include <utility>

#include "core/named_thread.h"

namespace orvika {

FrameJpegCache::FrameJpegCache(GrabFrameFn grab_frame, LatestFrameFn latest_frame,
                               StartThreadFn start_thread)
    : grab_frame_(std::move(grab_frame)),
      latest_frame_(std::move(latest_frame)),
      start_thread_(std::move(start_thread)) {
  if (!start_thread_)
    start_thread_ = [](std::function<void()> body) {
      return orvika::StartThread("frame-encoder", std::move(body));
    };
}

FrameJpegCache::~FrameJpegCache() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queued_.notify_all();
  }
  if (thread_.joinable())
    thread_.join();
}

bool FrameJpegCache::SameFrame(const Flight& flight, const SharedVideoFrame& frame) {
  if (!frame)
    return flight.identity.Empty() && !flight.done;
  return flight.identity.Is(frame);
}

void FrameJpegCache::Get(Done done) {
  SharedVideoFrame frame;
  try {
    frame = latest_frame_ ? latest_frame_() : nullptr;
  } catch (const std::exception& e) {
    done(Result{nullptr, e.what()});
    return;
  }

  Result ready;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (current_ && SameFrame(*current_, frame)) {
      if (!current_->done) {
        current_->waiters.push_back(std::move(done));
        return;
      }
      ready = current_->result;
    } else if (StartThread(ready)) {
      auto flight = std::make_shared<Flight>();
      flight->frame = frame;
      flight->identity.Remember(frame);
      flight->waiters.push_back(std::move(done));
      current_ = flight;
      queue_.push_back(std::move(flight));
      queued_.notify_one();
      return;
    }
  }
  done(ready);
}

bool FrameJpegCache::StartThread(Result& failure) {
  if (thread_.joinable())
    return true;
  try {
    thread_ = start_thread_([this] { Work(); });
    return true;
  } catch (const std::exception& e) {
    // Nothing would make the picture: the request fails now, rather than
    // wait for ever, and the next one tries again.
    failure = Result{nullptr, e.what()};
    return false;
  }
}

void FrameJpegCache::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_)
      return;
    std::shared_ptr<Flight> flight = std::move(queue_.front());
    queue_.pop_front();
    SharedVideoFrame frame = std::move(flight->frame);
    lock.unlock();

    Result result = Produce(frame);
    const bool had_frame = frame != nullptr;
    // The frame goes back to the capture side before anyone is answered.
    frame.reset();

    lock.lock();
    flight->done = true;
    flight->result = result;
    std::vector<Done> waiters;
    waiters.swap(flight->waiters);
    // Only a real frame's picture is kept for later requests: a grab without
    // a frame, or a failure, is shared only with those who waited for it.
    if (current_ == flight && (!had_frame || !result.error.empty()))
      current_.reset();
    lock.unlock();
    for (Done& waiter : waiters) {
      try {
        waiter(result);
      } catch (...) {
        // That request is dropped; the others are still answered.
      }
    }
    waiters.clear();
    lock.lock();
  }
}

FrameJpegCache::Result FrameJpegCache::Produce(const SharedVideoFrame& frame) {
  produced_.fetch_add(1);
  try {
    ByteBuffer bytes;
    if (frame) {
      bytes = encoder_.Encode(*frame);
    } else {
      // A bitmap of this request's own; a grab that finds no frame leaves it
      // empty, or black at the stream's size, and it is encoded either way.
      Bitmap bitmap;
      if (grab_frame_)
        grab_frame_(bitmap);
      bytes = encoder_.Encode(bitmap);
    }
    return Result{std::make_shared<const ByteBuffer>(std::move(bytes)), {}};
  } catch (const std::exception& e) {
    return Result{nullptr, e.what()};
  } catch (...) {
    return Result{nullptr, "Unknown error"};
  }
}

}  // namespace orvika
