#include "net/snapshot_poller.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "media/jpeg_image.h"
#include "net/snapshot_client.h"

namespace orvika {

struct SnapshotPoller::Impl {
  Impl(PictureSlot& s, Done d, SnapshotClient::Trust trust)
      : slot(s), done(std::move(d)), client(SnapshotClient::Limits{}, std::move(trust)) {}

  void Loop();
  RunOutcome Run(const std::optional<std::string>& url);
  void Publish(SharedJpeg picture);

  PictureSlot& slot;
  const Done done;
  SnapshotClient client;
  JpegDecoder decoder;  // used by the worker only

  mutable std::mutex mutex;
  std::condition_variable wake;
  std::optional<std::optional<std::string>> pending;  // the accepted request
  bool busy = false;
  std::atomic<bool> stopping{false};
  std::thread worker;  // started last, once everything it uses exists
};

SnapshotPoller::SnapshotPoller(PictureSlot& slot, Done done, SnapshotClient::Trust trust)
    : impl_(std::make_unique<Impl>(slot, std::move(done), std::move(trust))) {
  impl_->worker = std::thread([impl = impl_.get()] { impl->Loop(); });
}

SnapshotPoller::~SnapshotPoller() {
  Stop();
}

bool SnapshotPoller::Request(std::optional<std::string> url) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->busy || impl_->stopping.load())
      return false;
    impl_->busy = true;
    impl_->pending.emplace(std::move(url));
  }
  impl_->wake.notify_one();
  return true;
}

bool SnapshotPoller::Busy() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->busy;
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
    {
      std::lock_guard lock(mutex);
      busy = false;
    }
    if (outcome.kind != RunOutcome::Kind::Cancelled && !stopping.load())
      done(outcome);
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

  SnapshotClient::Result fetched;
  try {
    fetched = client.Fetch(*url);
  } catch (const std::exception& e) {
    fetched.status = SnapshotClient::Status::Failed;
    fetched.error = e.what();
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
    decoded = decoder.Decode(std::make_shared<const ByteBuffer>(std::move(fetched.body)));
  } catch (const std::exception& e) {
    decoded.error = e.what();
  }
  // A stop that came during the decode: leave the slot as the teardown saw it.
  if (stopping.load()) {
    outcome.kind = RunOutcome::Kind::Cancelled;
    return outcome;
  }
  if (!decoded.image) {
    {
      std::lock_guard lock(slot.FImageLock);
      slot.FImageReady = false;
    }
    outcome.kind = RunOutcome::Kind::DecodeFailed;
    outcome.error = std::move(decoded.error);
    return outcome;
  }
  Publish(std::move(decoded.image));
  outcome.kind = RunOutcome::Kind::Success;
  return outcome;
}

void SnapshotPoller::Impl::Publish(SharedJpeg picture) {
  {
    std::lock_guard lock(slot.FImageLock);
    slot.FJpeg.swap(picture);
    slot.FImageReady = true;
  }
  // picture now holds the previous one; it is freed here, outside the lock.
}

}  // namespace orvika
