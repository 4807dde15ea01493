#pragma once

#include <QString>

namespace orvika {

// This machine's host name, or "localhost" when it cannot be read.
QString HostName();

}  // namespace orvika
