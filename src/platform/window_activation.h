#pragma once
// Bringing the window forward for a later start of the program, with the
// tokens that start was launched with, so that a window system that guards
// the focus lets the window take it, and the desktop ends the launch's busy
// feedback.

#include <qwindowdefs.h>

#include <functional>
#include <string>

#include "core/launch_tokens.h"

namespace orvika {

// Runs bring_forward (show, raise, activate) for the top-level window with
// the tokens given to the window system. X11: the startup id goes on the window as _NET_STARTUP_ID,
// where window managers that guard the focus (KWin, Mutter) look for the
// launch it names, when a window is mapped and when an already mapped one's
// id changes; the launch is then ended with the startup notification's
// "remove" message. Wayland: the activation token goes where Qt's plugin
// takes it when the window asks to be activated. Each platform takes the
// other's token when its own is missing: desktops that give both give the
// same, and an X11 program in a Wayland session may get only the Wayland one.
void BringForwardForLaunch(WId window, const LaunchTokens& tokens,
                           const std::function<void()>& bring_forward);

// Runs bring_forward with XDG_ACTIVATION_TOKEN set to token: Qt's Wayland
// plugin takes the variable, and removes it, when a window asks to be
// activated. One it did not take is removed afterwards, so that the
// programs Orvika starts later do not inherit it.
void WithActivationToken(const std::string& token, const std::function<void()>& bring_forward);

}  // namespace orvika
