#pragma once
// Brings GStreamer up once per process, on first use by the capture code, and
// checks at start-up that the capture pipeline can be built at all.

namespace orvika {

// Initialises GStreamer unless something did already; safe from any thread.
// Throws std::runtime_error when the library cannot start.
void InitGstreamer();

// Initialises GStreamer and makes one of each element every capture pipeline
// needs whatever the device (the converter and the sink). Throws
// std::runtime_error when one is missing: the text begins "The SampleGrabber
// Filter is not available on this system." and names the missing elements.
// Without them no local device could ever show a picture, so the program
// does not start.
void CheckCaptureElements();

}  // namespace orvika
