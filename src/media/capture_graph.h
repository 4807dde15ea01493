#pragma once
// The local capture graph: builds, runs, stops and tears down the preview
// pipeline of one capture device and grabs its current frame for any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "media/frame_renderer.h"
#include "media/frame_slot.h"
#include "media/rtsp_tls_trust.h"
#include "media/video_frame.h"

namespace orvika {

class CapturePipeline;
class VideoDevEnum;

// StartCapture and StopCapture belong to one thread (the UI thread), which
// alone replaces the pipeline; GrabFrame and LatestFrame may run on any thread.
//
// The state a pipeline can be in: none (before the first start); running;
// stopped but still built, holding the device (after StopCapture); built but
// not running (a start that failed, or a device that failed while streaming).
// A device that fails while streaming (unplugged, or sending what cannot be
// converted) leaves its pipeline as it is and stays the chosen one: frames
// stop, LatestFrame keeps the last frame, if any, so the window keeps showing
// it (or black) and GrabFrame keeps returning it, until the next start.
// StreamError says what happened. A device that opens but is held by another
// program (busy as it starts to stream) cannot be used at all: the start's
// on_unusable callback says so, for its owner to choose another source.
class CaptureGraph {
 public:
  // Called whenever LatestFrame() changes: on the streaming thread after each
  // new frame, and on the starting thread when a start clears the old frame.
  // It must not block (post a repaint, nothing more).
  using FrameCallback = std::function<void()>;

  // Called once, on a GStreamer thread, when the device a start opened turns
  // out to be held by another program. It must not block (post, nothing more).
  using UnusableCallback = std::function<void()>;

  // trust says how rtsps cameras are trusted.
  explicit CaptureGraph(FrameCallback on_frame = {}, StreamTrust trust = {});
  ~CaptureGraph();
  CaptureGraph(const CaptureGraph&) = delete;
  CaptureGraph& operator=(const CaptureGraph&) = delete;

  // Drops the frame shown so far at once, tears down any earlier pipeline,
  // then builds one for device DeviceIndex of devices and sets it playing.
  // Returns as soon as it runs, without waiting for a first frame. Throws
  // std::runtime_error for a device number that names no device, and a
  // device that cannot be opened; what was built then stays until
  // StopCapture or the next start.
  void StartCapture(int32_t DeviceIndex, const VideoDevEnum& devices,
                    UnusableCallback on_unusable = {});

  // Like StartCapture, for a network camera at an rtsp:// or rtsps:// url
  // (credentials in it are handed to the source, never shown). Returns at
  // once: the camera is contacted on GStreamer's threads, and a camera that
  // cannot be reached shows in StreamFault. Throws std::runtime_error only
  // when an element is missing.
  void StartStream(const std::string& url);

  // Stops a built pipeline, keeping it built and the device held; a network
  // camera's pipeline is torn down (nothing is worth holding). With no
  // pipeline nothing happens. Throws std::runtime_error when stopping fails.
  void StopCapture();

  // For a network camera: why it is not showing pictures (an error, the end
  // of its stream, or no frame for `stall`); empty while it is healthy or
  // when the pipeline is a local device's.
  std::string StreamFault(std::chrono::steady_clock::duration stall) const;

  // Whether the current rtsps camera was refused for showing another key
  // than the one recorded for it (owner's thread).
  bool CertificateChanged() const;

  // For the current local device: why it cannot be used (another program
  // holds it), once its stream said so; empty otherwise (owner's thread).
  std::string DeviceUnusable() const;

  // Copies the newest frame into bitmap as 24-bit RGB and returns true.
  // Without a pipeline, or before the stream's format is agreed, returns false
  // and leaves bitmap untouched; before the first frame, makes bitmap a black
  // picture of the stream's size and returns false. Never throws.
  bool GrabFrame(Bitmap& bitmap) noexcept;

  // The newest frame, for painting; null from the moment a start begins
  // until the new device's first frame.
  SharedVideoFrame LatestFrame() const { return slot_.Latest(); }

  // Whether a pipeline is built (owner's thread).
  bool HasGraph() const { return pipeline_ != nullptr; }
  // The first error of the current pipeline; empty while it is healthy.
  std::string StreamError() const;

 private:
  // Empties the slot, then, with lock taken on FCaptureLock, tears down the
  // pipeline; returns the generation the next pipeline's frames must name.
  uint64_t DropPipeline(std::unique_lock<std::mutex>& lock);

  // Serialises a pipeline's teardown and rebuild against frame grabs.
  mutable std::mutex FCaptureLock;
  FrameCallback on_frame_;
  const StreamTrust trust_;
  FrameRenderer grab_renderer_;  // under FCaptureLock
  FrameSlot slot_;               // declared before pipeline_: it outlives the streaming thread
  std::unique_ptr<CapturePipeline> pipeline_;
  bool network_ = false;  // pipeline_ is a network camera's
};

}  // namespace orvika
