#include "net/server/picture_hub.h"

#include <utility>

#include "core/named_thread.h"

namespace orvika {

PictureHub::PictureHub(Sources sources, Timing timing)
    : sources_(std::move(sources)), timing_(timing) {}

PictureHub::~PictureHub() {
  Stop();
}

void PictureHub::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable() || stopping_)
    return;
  thread_ = StartThread("picture-hub", [this] { Run(); });
}

void PictureHub::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable())
    thread_.join();
}

void PictureHub::PictureChanged() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (subscribers_.empty() || stopping_)
      return;
    changed_ = true;
  }
  wake_.notify_one();
}

void PictureHub::Subscribe(std::weak_ptr<StreamSink> sink) {
  const std::shared_ptr<StreamSink> strong = sink.lock();
  if (!strong)
    return;
  SharedBytes current;
  bool local = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
      return;
    subscribers_.push_back(Subscriber{strong.get(), std::move(sink)});
    current = latest_;
    local = latest_local_;
    changed_ = true;
  }
  wake_.notify_one();
  // A newcomer gets the picture the others have at once, unless the source
  // changed since and the thread has not looked yet.
  if (current && StillServed(current, local))
    strong->Offer(std::move(current));
}

bool PictureHub::StillServed(const SharedBytes& picture, bool local) const {
  if (sources_.current_cam() >= 0)
    return !local && sources_.remote_picture() == picture;
  return local && sources_.latest_frame && sources_.latest_frame() != nullptr;
}

void PictureHub::Forget() {
  latest_.reset();
  frame_.Forget();
  ++epoch_;
}

void PictureHub::Unsubscribe(const StreamSink* sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(subscribers_, [sink](const Subscriber& s) { return s.key == sink; });
  if (subscribers_.empty()) {
    // What went out may be stale by the time someone streams again.
    Forget();
  }
}

size_t PictureHub::Subscribers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return subscribers_.size();
}

void PictureHub::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (subscribers_.empty()) {
      wake_.wait(lock, [this] { return stopping_ || !subscribers_.empty(); });
      continue;
    }
    wake_.wait_for(lock, timing_.look, [this] { return stopping_ || changed_; });
    if (stopping_)
      return;
    changed_ = false;
    lock.unlock();
    Look();
    lock.lock();
    const auto now = std::chrono::steady_clock::now();
    if (latest_ && now - sent_at_ >= timing_.repeat) {
      SharedBytes again = latest_;
      const bool local = latest_local_;
      const uint64_t epoch = epoch_;
      lock.unlock();
      Publish(again, local, epoch);
      lock.lock();
    }
  }
}

void PictureHub::Look() {
  if (sources_.current_cam() >= 0) {
    SharedBytes bytes = sources_.remote_picture();
    uint64_t epoch = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      local_ = false;
      // The snapshot serves the remote picture now: a local one goes, and
      // so does any picture while the remote side has none.
      if (latest_local_ || !bytes || bytes->empty()) {
        Forget();
        latest_local_ = false;
      }
      if (!bytes || bytes->empty() || bytes == latest_)
        return;
      epoch = epoch_;
    }
    Publish(bytes, false, epoch);
    return;
  }

  SharedVideoFrame frame = sources_.latest_frame ? sources_.latest_frame() : nullptr;
  uint64_t epoch = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    local_ = true;
    // A remote picture is not what the snapshot serves now, nor is anything
    // while the local source has no frame (a device or camera just started,
    // or a silent one): the previous source's picture is not kept alive.
    if ((latest_ && !latest_local_) || !frame) {
      Forget();
      latest_local_ = true;
    }
    // While a frame is being encoded the newer ones wait; the newest of them
    // is taken when it is done.
    if (!frame || encoding_ || frame_.Is(frame))
      return;
    encoding_ = true;
    frame_.Remember(frame);
    epoch = epoch_;
  }
  // The frame goes back to the capture side; the cache takes its own.
  frame.reset();
  std::weak_ptr<PictureHub> weak = weak_from_this();
  sources_.encode_frame([weak, epoch](const FrameJpegCache::Result& result) {
    const std::shared_ptr<PictureHub> hub = weak.lock();
    if (!hub)
      return;
    bool publish = false;
    {
      std::lock_guard<std::mutex> lock(hub->mutex_);
      hub->encoding_ = false;
      hub->changed_ = true;
      // A picture the stream already has (a snapshot request made it), or
      // one of a source no longer current, is not sent again.
      publish = hub->local_ && result.jpeg && !result.jpeg->empty() && result.jpeg != hub->latest_;
      if (!result.error.empty())
        hub->encode_failures_.Report(log::Level::kWarn, "picture not encoded: " + result.error);
      else
        hub->encode_failures_.Reset();
    }
    hub->wake_.notify_one();
    if (publish)
      hub->Publish(result.jpeg, true, epoch);
  });
}

void PictureHub::Publish(const SharedBytes& picture, bool local, uint64_t epoch) {
  std::vector<std::shared_ptr<StreamSink>> sinks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || subscribers_.empty() || epoch != epoch_)
      return;
    latest_ = picture;
    latest_local_ = local;
    sent_at_ = std::chrono::steady_clock::now();
    sinks.reserve(subscribers_.size());
    for (const Subscriber& s : subscribers_) {
      if (auto sink = s.sink.lock())
        sinks.push_back(std::move(sink));
    }
  }
  // Offered outside the lock: each sink takes its own.
  for (const auto& sink : sinks)
    sink->Offer(picture);
}

}  // namespace orvika
