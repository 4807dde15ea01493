#pragma once
// Runs a blocking wait (a server stop waiting for its connections) on a
// thread of its own while the calling UI thread keeps painting, ticking its
// timers and taking posted results. Input stays queued until the wait is
// over, so the user cannot start another command halfway through this one.

#include <functional>

namespace orvika {

// Returns once work has returned, rethrowing what it threw. work must not
// touch widgets.
void RunWhileEventsFlow(const std::function<void()>& work);

}  // namespace orvika
