#pragma once
// Brings GStreamer up once per process, on first use by the capture code.

namespace orvika {

// Initialises GStreamer unless something did already; safe from any thread.
// Throws std::runtime_error when the library cannot start.
void InitGstreamer();

}  // namespace orvika
