#pragma once
// Qt's own messages (qWarning and friends, from Qt itself or from us) go to
// our log: the same line format and the same ORVIKA_LOG threshold.

namespace orvika {

// Replaces Qt's message handler. Call before the application object exists,
// so the platform plugin's messages take the same way.
void RouteQtMessagesToLog();

}  // namespace orvika
