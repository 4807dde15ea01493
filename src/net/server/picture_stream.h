#pragma once
// The live picture stream between the server's connections and whatever
// feeds them pictures: a connection subscribes once its reply head is out and
// is then offered each new picture.

#include <memory>

#include "media/jpeg_image.h"

namespace orvika {

// Separates the parts of the stream; never occurs in the part headers.
inline constexpr const char* kStreamBoundary = "orvikaframe";

// A streaming connection. Offer may come from any thread; the newest offer
// replaces one not yet taken, so a slow client never queues pictures.
class StreamSink {
 public:
  virtual void Offer(SharedBytes picture) = 0;

 protected:
  ~StreamSink() = default;
};

class PictureStream {
 public:
  virtual ~PictureStream() = default;
  // The sink is offered the current picture, if any, and every later one.
  virtual void Subscribe(std::weak_ptr<StreamSink> sink) = 0;
  virtual void Unsubscribe(const StreamSink* sink) = 0;
};

}  // namespace orvika
