#pragma once
// A watch on the UI thread for the benches: when ORVIKA_STALL_PROBE names a
// file, a 10 ms timer appends to it every tick that came 5 ms or more late,
// as "<CLOCK_MONOTONIC seconds> <lateness in ms>", and a tick at least once a
// second however late, so a UI thread that never comes back shows as silence.
// Without the variable nothing runs.

#include <QObject>

namespace orvika {

// Starts the probe when the variable asks for it; parent owns it.
void StartStallProbe(QObject* parent);

}  // namespace orvika
