#pragma once
// The remote snapshot worker: one download and decode at a time on one
// worker thread; a request made while a run is in progress is dropped.
// A live stream (an MJPEG camera) is one long run: each part is decoded and
// delivered like a snapshot, newest first, older ones dropped, never queued.
// A window that shows the pictures takes the outcomes newest-wins instead
// (Paced): at most one waits for it, and a stream decodes no faster than the
// window takes them, however fast its parts come.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "media/picture_slot.h"
#include "net/snapshot_client.h"

namespace orvika {

struct RunOutcome {
  enum class Kind {
    Success,             // the picture is in the slot and FImageReady is set
    NoUrl,               // the current index names no camera
    DownloadFailed,      // connection, status, redirect, time-out, size limit...
    DecodeFailed,        // body is not a JPEG; FImageReady was cleared
    CertificateChanged,  // an https camera's key is not the one recorded
    Cancelled,           // Stop() ended the run; the outcome is not delivered
  };
  Kind kind = Kind::NoUrl;
  std::string url;    // the run's URL, empty when it had none
  std::string error;  // for diagnostics only
};

class SnapshotPoller {
 public:
  // Called on the worker thread after each run (never for a cancelled one),
  // and once per part shown while a stream runs; it must not block: post the
  // outcome to the UI thread.
  using Done = std::function<void(const RunOutcome&)>;

  // Delivery to a consumer that shows each outcome on its own thread. The
  // newest outcome waits in a box of one, replacing one not taken yet;
  // waiting() is called when the box fills and not again until TakeOutcome()
  // has emptied it, so at most one wake-up is ever on its way. A live stream
  // decodes its next part (the newest received) only once the box is empty.
  // picture_changed() follows every change of the slot. Both are called on a
  // worker thread and must not block.
  struct Paced {
    std::function<void()> waiting;
    std::function<void()> picture_changed;
    // The slot's picture was decoded again from its own bytes, with more
    // pixels for a larger shown size: repaint. Called on the re-decoding
    // thread; must not block.
    std::function<void()> redecoded;
  };

  SnapshotPoller(PictureSlot& slot, Done done,
                 SnapshotClient::Trust trust = SnapshotClient::Trust{},
                 const SnapshotClient::Limits& limits = SnapshotClient::Limits{});
  SnapshotPoller(PictureSlot& slot, Paced paced,
                 SnapshotClient::Trust trust = SnapshotClient::Trust{},
                 const SnapshotClient::Limits& limits = SnapshotClient::Limits{});
  ~SnapshotPoller();  // Stop()
  SnapshotPoller(const SnapshotPoller&) = delete;
  SnapshotPoller& operator=(const SnapshotPoller&) = delete;

  // Starts a run for url (no url: the run fails at once with NoUrl).
  // Returns false, dropping the request, while a run is in progress or after Stop().
  // While a stream runs, a request for another URL ends the stream and is
  // run next, so a camera switch does not wait for the stream to fail.
  bool Request(std::optional<std::string> url);

  // Parts of live streams since the start: every part received, those shown,
  // and those replaced by a newer one before their decode began.
  struct StreamCounters {
    size_t received = 0;
    size_t decoded = 0;
    size_t dropped = 0;
  };
  StreamCounters Counters() const;

  bool Busy() const;

  // The size the picture is drawn at, in device pixels: pictures decode at
  // the largest reduction whose pixels still cover it (full size until the
  // first call). When the held picture no longer covers the size, its bytes
  // are decoded again at once on a thread of its own, so a camera that is
  // slow, hangs or fails shows the larger picture without a new fetch.
  // Smaller sizes wait for the next picture. Any thread.
  void SetShownSize(PictureSize size);

  // Paced delivery: the outcome waiting in the box, if any, which empties it.
  // Any thread.
  std::optional<RunOutcome> TakeOutcome();

  // Ends a live stream, if one runs, without delivering its end: the camera
  // it shows is no longer the current one.
  void EndStream();

  // Ends a download in progress within a fraction of a second, waits for the
  // worker thread and drops every later request.
  void Stop();

 private:
  struct Impl;
  explicit SnapshotPoller(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvika
