#pragma once
// Fake video capture devices: a GStreamer device provider whose devices are
// live test-pattern sources of a fixed format and size, so the real device
// enumeration, negotiation and conversion run without a webcam.

#include <gst/gst.h>

#include <functional>
#include <string>
#include <vector>

namespace orvika::test {

// One fake device. Its picture is a videotestsrc pattern; "smpte" gives seven
// full colour bars across the top two thirds.
struct FakeCam {
  std::string name;
  // A raw video format, "MJPG" for JPEG frames coded as RGB, "MJPG422" for
  // JPEG frames coded as full-range YCbCr 4:2:2, or "BAYER" for raw sensor
  // data (RGGB), which the converter cannot take.
  std::string format = "YUY2";
  int width = 320;
  int height = 240;
  std::string pattern = "smpte";
  // Listed, but its stream fails at the first frame (a busy or broken device).
  bool broken = false;
  // Agrees on a format but never delivers a frame (a stalled device).
  bool frozen = false;
  // Listed, but refuses to open at all (held by another program), saying so
  // as it fails the state change out of NULL.
  bool locked = false;
  // Listed and opens, but another program streams from it: as its stream
  // starts, before any frame, it fails saying the device is busy, as
  // v4l2src does when setting the format (GST_RESOURCE_ERROR_BUSY).
  bool busy = false;
  // Called each time a source element of this device closes it (leaves READY
  // for NULL), on the thread that closes it, once the source has stopped.
  std::function<void()> on_close = nullptr;
  // Called each time a source element of this device stops streaming
  // (leaves PAUSED for READY), on the thread that stops it, before it does;
  // false fails the stop, as a device whose driver cannot stop it.
  std::function<bool()> on_stop = nullptr;
};

// Two devices: YUY2 320x240, and I420 350x262 (rows of RGB need padding)
// whose name is 300 characters, most of them two bytes long in UTF-8.
std::vector<FakeCam> DefaultFakeCams();

// Makes the in-process provider report exactly cams, in this order, from the
// next enumeration on. The first call registers the provider (rank PRIMARY)
// and lowers every other device provider to rank NONE, so a real webcam never
// shows up. Needs gst_init first.
void RegisterFakeVideoDevices(std::vector<FakeCam> cams = DefaultFakeCams());

// Pulls the named device out: a running stream of it fails as an unplugged
// webcam's does (an error, then no more frames), and later enumerations no
// longer list it.
void UnplugFakeVideoDevice(const std::string& name);

// While one lives, every listing of the fake devices waits (a provider slow
// to probe), for at most 20 s so that a caller waiting on a listing fails
// rather than hangs.
class FakeProbeHold {
 public:
  FakeProbeHold();
  ~FakeProbeHold();  // Release()
  FakeProbeHold(const FakeProbeHold&) = delete;
  FakeProbeHold& operator=(const FakeProbeHold&) = delete;
  void Release();
  // Listings that have begun waiting on this hold.
  int Waiting() const;
};

// How many source elements have been made for the named device.
int FakeVideoDeviceOpens(const std::string& name);

// For the plugin build: registers the provider with plugin and makes it
// report cams.
bool RegisterFakeVideoProvider(GstPlugin* plugin, std::vector<FakeCam> cams);

}  // namespace orvika::test
