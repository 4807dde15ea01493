#pragma once
// Hands an address to the desktop's default handler (browser, file viewer).

#include <QUrl>

namespace orvika {

// True when the desktop accepted the request; never throws.
bool OpenUrl(const QUrl& url);

}  // namespace orvika
