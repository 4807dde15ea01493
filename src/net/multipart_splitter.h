#pragma once
// Splits the body of a multipart/x-mixed-replace reply (an MJPEG camera's
// live stream) into its parts, handing each part's bytes on exactly as they
// came. Cameras write the boundary in several ways: quoted or not, with or
// without the leading "--" in the parameter, parts with or without
// Content-Length; all of them are taken.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "media/jpeg_image.h"

namespace orvika {

// The boundary parameter of a Content-Type value, unquoted, when the type is
// multipart/x-mixed-replace (an empty string when it names none); nullopt for
// any other type.
std::optional<std::string> MixedReplaceBoundary(std::string_view content_type);

class MultipartSplitter {
 public:
  using PartFn = std::function<void(ByteBuffer&&)>;

  // boundary: as MixedReplaceBoundary gave it; empty: the first line that
  // starts with "--" names it. max_part bounds one part's body, max_line one
  // line of a part's head and the head as a whole.
  MultipartSplitter(std::string_view boundary, size_t max_part, size_t max_line = 16384);

  // Takes the next bytes of the body; each part completed by them goes to
  // on_part, oldest first. False once the stream is broken: Error() says why,
  // and later calls do nothing.
  bool Feed(const uint8_t* data, size_t size, const PartFn& on_part);

  const std::string& Error() const { return error_; }
  // The closing boundary came; whatever follows is ignored.
  bool Closed() const { return state_ == State::Closed; }
  // Bytes held for the part being received.
  size_t Buffered() const { return buffer_.size() - start_; }

 private:
  enum class State { Seek, Head, Body, Closed, Broken };
  enum class Line { Incomplete, Other, Delimiter, Close };

  bool Step(const PartFn& on_part);
  // Classifies the line starting at begin, its end (after LF) in *end.
  Line ClassifyLine(size_t begin, size_t* end);
  bool IsDelimiter(std::string_view line, bool* close) const;
  bool Fail(std::string reason);
  void Drop();
  // The bytes not yet taken: buffer_ from start_.
  std::string_view Pending() const;
  void Emit(size_t length, size_t consumed, const PartFn& on_part);

  std::string core_;  // the boundary without its leading dashes
  const size_t max_part_;
  const size_t max_line_;
  ByteBuffer buffer_;
  // Where the bytes not yet taken begin; what lies before goes at the end
  // of each feed.
  size_t start_ = 0;
  State state_ = State::Seek;
  std::optional<size_t> length_;  // the part's Content-Length
  size_t head_bytes_ = 0;
  size_t scan_ = 0;  // where the search for the next boundary goes on, from start_
  std::string error_;
};

}  // namespace orvika
