#pragma once
// The application's default error handler: every handler body runs through
// Guarded, so an exception that escapes it is shown in an error box captioned
// "Orvika" and the program goes on.

#include <QString>
#include <exception>
#include <functional>

class QWidget;

namespace orvika {

void ShowErrorBox(QWidget* parent, const QString& message);

// Replaces the modal box, so tests can see the message without a dialog.
// An empty function restores the box.
void SetErrorBoxSink(std::function<void(const QString&)> sink);

// Runs body; returns false when it raised (after showing the error).
template <class Body>
bool Guarded(QWidget* parent, Body&& body) {
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    ShowErrorBox(parent, QString::fromUtf8(e.what()));
  } catch (...) {
    ShowErrorBox(parent, QStringLiteral("Unknown error"));
  }
  return false;
}

// A slot that runs owner's handler through Guarded.
template <class Owner>
auto GuardedSlot(Owner* owner, void (Owner::*handler)()) {
  return [owner, handler] { Guarded(owner, [owner, handler] { (owner->*handler)(); }); };
}

}  // namespace orvika
