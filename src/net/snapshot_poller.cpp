#include "net/snapshot_poller.h"

#include <atomic>
#include <climits>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "core/camera_url.h"
#include "core/log.h"
#include "core/named_thread.h"
#include "media/jpeg_image.h"
#include "net/snapshot_client.h"

namespace orvika {
namespace {

constexpr log::Channel kLog("poller");

// What a run's outcome says in the log: a failure as a warning with its
// reason, a camera that works (again) as information. The URL is masked.
void Describe(const RunOutcome& outcome, log::ChangeLog& changes) {
  const std::string camera = outcome.url.empty() ? "(none)" : MaskPassword(outcome.url);
  switch (outcome.kind) {
    case RunOutcome::Kind::Success:
      changes.Report(log::Level::kInfo, "camera " + camera + ": pictures arrive");
      return;
    case RunOutcome::Kind::NoUrl:
      changes.Report(log::Level::kInfo, "no camera at the current index");
      return;
    case RunOutcome::Kind::DownloadFailed:
      changes.Report(log::Level::kWarn, "camera " + camera + ": " + outcome.error);
      return;
    case RunOutcome::Kind::DecodeFailed:
      changes.Report(log::Level::kWarn, "camera " + camera + ": not a JPEG: " + outcome.error);
      return;
    case RunOutcome::Kind::CertificateChanged:
      changes.Report(log::Level::kWarn, "camera " + camera + ": " + outcome.error);
      return;
    case RunOutcome::Kind::Cancelled:
      return;
  }
}

}  // namespace

struct SnapshotPoller::Impl {
  class Stream;

  Impl(PictureSlot& s, Done d, Paced p, SnapshotClient::Trust trust,
       const SnapshotClient::Limits& limits)
      : slot(s), done(std::move(d)), paced(std::move(p)), client(limits, std::move(trust)) {}

  void Loop();
  RunOutcome Run(const std::optional<std::string>& url);
  void Publish(SharedJpeg picture);
  void ClearPicture();
  // Wakes the re-decoding thread, starting it the first time.
  void AskRedecode();
  void RedecodeLoop();
  void StopRedecoding();
  // Hands an outcome to the consumer: to done, or into the box.
  void Deliver(const RunOutcome& outcome);

  PictureSlot& slot;
  const Done done;    // set for delivery of each outcome
  const Paced paced;  // set otherwise
  SnapshotClient client;
  JpegDecoder decoder;  // used by the worker only

  mutable std::mutex mutex;
  std::condition_variable wake;
  std::optional<std::optional<std::string>> pending;  // the accepted request
  bool busy = false;
  std::optional<std::string> stream_url;  // of the live stream, under mutex
  std::atomic<bool> stopping{false};
  std::atomic<size_t> received{0};
  std::atomic<size_t> decoded{0};
  std::atomic<size_t> dropped{0};
  log::ChangeLog outcomes{kLog};  // used by the worker only

  // The paced consumer's box, and the live stream's newest part: the
  // stream's decoder waits on both at once.
  std::mutex box_mutex;
  std::condition_variable box_changed;
  std::optional<RunOutcome> box;  // under box_mutex
  bool waiting = false;           // under box_mutex: woken, not yet taken

  // The size pictures are decoded for; the largest one decodes at full size.
  std::atomic<PictureSize> shown{PictureSize{INT_MAX, INT_MAX}};

  // The held picture decoded again for a larger shown size.
  std::mutex redecode_mutex;
  std::condition_variable redecode_wake;
  bool redecode_asked = false;   // under redecode_mutex
  bool redecode_closed = false;  // under redecode_mutex
  std::thread redecoder;         // under redecode_mutex; started at the first need
  JpegDecoder redecode_decoder;  // used by the redecoder only

  std::thread worker;  // started last, once everything it uses exists
};

// One live stream: the receiving thread (the worker, inside the fetch) keeps
// only the newest complete part here; a decoding thread of its own takes it,
// so the receiver never waits for a decode and a slow decode skips parts.
// With a paced consumer the decode also waits until the picture before was
// taken: parts that arrive meanwhile are dropped undecoded.
class SnapshotPoller::Impl::Stream : public SnapshotClient::StreamSink {
 public:
  Stream(Impl& impl, std::string url) : impl_(impl), url_(std::move(url)) {}
  ~Stream() override { Finish(); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  void Started() override {
    std::lock_guard lock(impl_.mutex);
    impl_.stream_url = url_;
  }

  void Part(ByteBuffer part) override {
    ++impl_.received;
    {
      std::lock_guard lock(impl_.box_mutex);
      if (newest_)
        ++impl_.dropped;
      newest_ = std::move(part);
      if (!decoder_thread_.joinable())
        decoder_thread_ = StartThread("mjpeg-decoder", [this] { DecodeLoop(); });
    }
    impl_.box_changed.notify_all();
  }

  // Stops the decoding thread; a part still waiting is dropped.
  void Finish() {
    {
      std::lock_guard lock(impl_.box_mutex);
      closed_ = true;
    }
    impl_.box_changed.notify_all();
    if (decoder_thread_.joinable())
      decoder_thread_.join();
  }

  // Set when a part was not a JPEG: the run fails with it.
  const std::optional<std::string>& DecodeError() const { return decode_error_; }

 private:
  void DecodeLoop() {
    for (;;) {
      ByteBuffer part;
      {
        std::unique_lock lock(impl_.box_mutex);
        impl_.box_changed.wait(
            lock, [this] { return closed_ || (newest_.has_value() && !impl_.waiting); });
        if (closed_)
          return;
        part = std::move(*newest_);
        newest_.reset();
      }
      DecodeResult decoded;
      try {
        decoded = decoder_.Decode(std::make_shared<const ByteBuffer>(std::move(part)),
                                  impl_.shown.load());
      } catch (const std::exception& e) {
        decoded.error = e.what();
      }
      if (impl_.stopping.load())
        return;
      if (!decoded.image) {
        impl_.ClearPicture();
        {
          std::lock_guard lock(impl_.box_mutex);
          decode_error_ = std::move(decoded.error);
          closed_ = true;
        }
        impl_.client.EndStream();
        return;
      }
      impl_.Publish(std::move(decoded.image));
      ++impl_.decoded;
      RunOutcome outcome;
      outcome.kind = RunOutcome::Kind::Success;
      outcome.url = url_;
      impl_.Deliver(outcome);
    }
  }

  Impl& impl_;
  const std::string url_;
  JpegDecoder decoder_;               // used by the decoding thread only
  std::optional<ByteBuffer> newest_;  // under impl_.box_mutex
  bool closed_ = false;               // under impl_.box_mutex
  std::optional<std::string> decode_error_;
  std::thread decoder_thread_;  // started by the first part
};

SnapshotPoller::SnapshotPoller(PictureSlot& slot, Done done, SnapshotClient::Trust trust,
                               const SnapshotClient::Limits& limits)
    : SnapshotPoller(
          std::make_unique<Impl>(slot, std::move(done), Paced{}, std::move(trust), limits)) {}

SnapshotPoller::SnapshotPoller(PictureSlot& slot, Paced paced, SnapshotClient::Trust trust,
                               const SnapshotClient::Limits& limits)
    : SnapshotPoller(
          std::make_unique<Impl>(slot, Done{}, std::move(paced), std::move(trust), limits)) {}

SnapshotPoller::SnapshotPoller(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->worker = StartThread("poller", [impl = impl_.get()] {
    impl->Loop();
    // The thread that made libcurl's handles frees them, not the one that
    // destroys the poller.
    impl->client.Close();
  });
}

SnapshotPoller::~SnapshotPoller() {
  Stop();
}

bool SnapshotPoller::Request(std::optional<std::string> url) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping.load())
      return false;
    if (impl_->busy) {
      if (!impl_->stream_url || (url && *url == *impl_->stream_url))
        return false;
      // Another camera now: the stream gives way; this request runs next.
      impl_->client.EndStream();
      impl_->pending.emplace(std::move(url));
      return true;
    }
    impl_->busy = true;
    impl_->pending.emplace(std::move(url));
  }
  impl_->wake.notify_one();
  return true;
}

SnapshotPoller::StreamCounters SnapshotPoller::Counters() const {
  return {impl_->received.load(), impl_->decoded.load(), impl_->dropped.load()};
}

void SnapshotPoller::EndStream() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->stream_url)
    impl_->client.EndStream();
}

bool SnapshotPoller::Busy() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->busy;
}

std::optional<RunOutcome> SnapshotPoller::TakeOutcome() {
  std::optional<RunOutcome> outcome;
  {
    std::lock_guard lock(impl_->box_mutex);
    outcome = std::exchange(impl_->box, std::nullopt);
    impl_->waiting = false;
  }
  // A live stream's next part may be decoded now.
  impl_->box_changed.notify_all();
  return outcome;
}

void SnapshotPoller::SetShownSize(PictureSize size) {
  if (impl_->shown.exchange(size) == size)
    return;
  bool outgrown = false;
  {
    std::lock_guard lock(impl_->slot.FImageLock);
    outgrown = impl_->slot.FImageReady && !impl_->slot.FJpeg->Covers(size);
  }
  if (outgrown)
    impl_->AskRedecode();
}

void SnapshotPoller::Stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping.store(true);
  }
  impl_->client.Abort();
  impl_->wake.notify_one();
  if (impl_->worker.joinable())
    impl_->worker.join();
  impl_->StopRedecoding();
}

void SnapshotPoller::Impl::Loop() {
  for (;;) {
    std::optional<std::string> url;
    {
      std::unique_lock lock(mutex);
      wake.wait(lock, [this] { return pending.has_value() || stopping.load(); });
      if (stopping.load())
        return;
      url = std::move(*pending);
      pending.reset();
    }
    const RunOutcome outcome = Run(url);
    const bool delivered = outcome.kind != RunOutcome::Kind::Cancelled && !stopping.load();
    // A consumer called back may ask for the next run at once, so the poller
    // is idle before it hears; a paced one finds the outcome in the box once
    // the poller is idle.
    const bool idle_first = done != nullptr;
    const auto finish = [this] {
      std::lock_guard lock(mutex);
      stream_url.reset();
      busy = pending.has_value();
    };
    if (idle_first)
      finish();
    if (delivered) {
      // A camera failing at every tick says so once, and again only when
      // what it says changes.
      Describe(outcome, outcomes);
      Deliver(outcome);
    }
    if (!idle_first)
      finish();
  }
}

RunOutcome SnapshotPoller::Impl::Run(const std::optional<std::string>& url) {
  RunOutcome outcome;
  if (!url) {
    outcome.kind = RunOutcome::Kind::NoUrl;
    outcome.error = "no camera at the current index";
    return outcome;
  }
  outcome.url = *url;

  Stream stream(*this, *url);
  SnapshotClient::Result fetched = client.Fetch(*url, &stream);
  stream.Finish();
  if (stream.DecodeError() && !stopping.load()) {
    outcome.kind = RunOutcome::Kind::DecodeFailed;
    outcome.error = *stream.DecodeError();
    return outcome;
  }
  if (fetched.status == SnapshotClient::Status::Aborted || stopping.load()) {
    outcome.kind = RunOutcome::Kind::Cancelled;
    return outcome;
  }
  if (fetched.status != SnapshotClient::Status::Ok) {
    outcome.kind = fetched.status == SnapshotClient::Status::CertificateChanged
                       ? RunOutcome::Kind::CertificateChanged
                       : RunOutcome::Kind::DownloadFailed;
    outcome.error = std::move(fetched.error);
    return outcome;
  }

  DecodeResult decoded;
  try {
    decoded =
        decoder.Decode(std::make_shared<const ByteBuffer>(std::move(fetched.body)), shown.load());
  } catch (const std::exception& e) {
    decoded.error = e.what();
  }
  // A stop that came during the decode: leave the slot as the teardown saw it.
  if (stopping.load()) {
    outcome.kind = RunOutcome::Kind::Cancelled;
    return outcome;
  }
  if (!decoded.image) {
    ClearPicture();
    outcome.kind = RunOutcome::Kind::DecodeFailed;
    outcome.error = std::move(decoded.error);
    return outcome;
  }
  Publish(std::move(decoded.image));
  outcome.kind = RunOutcome::Kind::Success;
  return outcome;
}

void SnapshotPoller::Impl::ClearPicture() {
  {
    std::lock_guard lock(slot.FImageLock);
    slot.FImageReady = false;
  }
  if (paced.picture_changed)
    paced.picture_changed();
}

void SnapshotPoller::Impl::Deliver(const RunOutcome& outcome) {
  if (done) {
    done(outcome);
    return;
  }
  bool wake = false;
  {
    std::lock_guard lock(box_mutex);
    box = outcome;
    wake = !std::exchange(waiting, true);
  }
  if (wake && paced.waiting)
    paced.waiting();
}

void SnapshotPoller::Impl::Publish(SharedJpeg picture) {
  bool outgrown = false;
  {
    std::lock_guard lock(slot.FImageLock);
    slot.FJpeg.swap(picture);
    slot.FImageReady = true;
    // Read after the swap: a size that grew during the decode is seen either
    // here or by SetShownSize, which looks at the slot after storing it.
    outgrown = !slot.FJpeg->Covers(shown.load());
  }
  // picture now holds the previous one; it is freed here, outside the lock.
  picture.reset();
  if (outgrown)
    AskRedecode();
  if (paced.picture_changed)
    paced.picture_changed();
}

void SnapshotPoller::Impl::AskRedecode() {
  {
    std::lock_guard lock(redecode_mutex);
    if (redecode_closed)
      return;
    redecode_asked = true;
    if (!redecoder.joinable())
      redecoder = StartThread("redecoder", [this] { RedecodeLoop(); });
  }
  redecode_wake.notify_one();
}

void SnapshotPoller::Impl::StopRedecoding() {
  std::thread thread;
  {
    std::lock_guard lock(redecode_mutex);
    redecode_closed = true;
    thread = std::move(redecoder);
  }
  redecode_wake.notify_one();
  if (thread.joinable())
    thread.join();
}

// Whatever the slot holds when it wakes, for the size shown then: asks that
// piled up while it decoded make one more decode at most.
void SnapshotPoller::Impl::RedecodeLoop() {
  for (;;) {
    {
      std::unique_lock lock(redecode_mutex);
      redecode_wake.wait(lock, [this] { return redecode_asked || redecode_closed; });
      if (redecode_closed)
        return;
      redecode_asked = false;
    }
    SharedJpeg held;
    {
      std::lock_guard lock(slot.FImageLock);
      if (slot.FImageReady)
        held = slot.FJpeg;
    }
    const PictureSize size = shown.load();
    if (!held || held->Empty() || held->Covers(size))
      continue;
    DecodeResult again;
    try {
      again = redecode_decoder.Decode(held->Data(), size);
    } catch (const std::exception& e) {
      again.error = e.what();
    }
    if (!again.image) {
      // These bytes decoded before: only memory can have run out.
      kLog.Warn("the picture could not be decoded again: ", again.error);
      continue;
    }
    if (stopping.load())
      return;
    bool replaced = false;
    {
      std::lock_guard lock(slot.FImageLock);
      // Not over a newer picture, nor over a failed decode's cleared flag.
      if (slot.FJpeg == held && slot.FImageReady) {
        slot.FJpeg.swap(again.image);
        replaced = true;
      }
    }
    // The smaller picture (or ours, come too late) is freed outside the lock.
    again.image.reset();
    held.reset();
    // The bytes are the same: the server has nothing new to send.
    if (replaced && paced.redecoded)
      paced.redecoded();
  }
}

}  // namespace orvika
