#pragma once
// Stands in for the capture graph's frame side: a current frame the test sets,
// and a grab that behaves as the graph's does (copies the frame; before the
// first frame a black picture of the stream size; without a graph nothing).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "media/video_frame.h"

namespace orvika::test {

// A frame of the test pattern (PatternColour), rows stride bytes apart
// (0: tightly packed); bytes past a row's end are filled with junk.
SharedVideoFrame PatternFrame(int width, int height, int stride = 0);

class FakeCapture {
 public:
  void SetFrame(SharedVideoFrame frame);
  // A graph whose stream size is agreed but has no frame yet; 0 x 0 means no
  // graph at all.
  void SetStreamSize(int width, int height);

  bool GrabFrame(Bitmap& bitmap);
  SharedVideoFrame LatestFrame() const;
  int Grabs() const;

  // Makes every grab wait until ReleaseGrabs().
  void HoldGrabs();
  void ReleaseGrabs();
  // Waits until count grabs have begun.
  bool WaitGrabsBegun(int count, std::chrono::milliseconds limit);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  SharedVideoFrame frame_;
  int stream_width_ = 0;
  int stream_height_ = 0;
  int grabs_ = 0;
  bool hold_ = false;
};

}  // namespace orvika::test
