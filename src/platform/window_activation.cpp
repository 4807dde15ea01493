#include "platform/window_activation.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace orvika {
namespace {

constexpr char kActivationVariable[] = "XDG_ACTIVATION_TOKEN";

template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t Atom(xcb_connection_t* connection, std::string_view name) {
  const XcbReply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, name.size(), name.data()),
                            nullptr),
      &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_window_t RootOf(xcb_connection_t* connection, xcb_window_t window) {
  const XcbReply<xcb_query_tree_reply_t> reply(
      xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), &std::free);
  return reply ? reply->root : xcb_window_t{XCB_WINDOW_NONE};
}

// A value of a startup notification message, always quoted: inside quotes
// only '"' and '\' need escaping, and a bare value may not hold either.
std::string Quoted(std::string_view value) {
  std::string quoted = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\')
      quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

// A startup notification message goes to the root window in pieces of 20
// bytes, the first marked as the beginning, the last ending with a NUL; the
// window they name tells one sender's pieces from another's.
void SendStartupMessage(xcb_connection_t* connection, xcb_window_t sender,
                        const std::string& message) {
  const xcb_window_t root = RootOf(connection, sender);
  const xcb_atom_t begin = Atom(connection, "_NET_STARTUP_INFO_BEGIN");
  const xcb_atom_t more = Atom(connection, "_NET_STARTUP_INFO");
  if (root == XCB_WINDOW_NONE || begin == XCB_ATOM_NONE || more == XCB_ATOM_NONE)
    return;
  const std::string text = message + '\0';
  for (size_t sent = 0; sent < text.size(); sent += 20) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 8;
    event.window = sender;
    event.type = sent == 0 ? begin : more;
    std::memcpy(event.data.data8, text.data() + sent, std::min<size_t>(20, text.size() - sent));
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                   reinterpret_cast<const char*>(&event));
  }
}

void BringForwardOnX11(xcb_connection_t* connection, xcb_window_t wid, const std::string& id,
                       const std::function<void()>& bring_forward) {
  const xcb_atom_t property = Atom(connection, "_NET_STARTUP_ID");
  const xcb_atom_t utf8 = Atom(connection, "UTF8_STRING");
  if (property != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, wid, property, utf8, 8,
                        static_cast<uint32_t>(id.size()), id.data());
  }
  bring_forward();
  // The launch has its window; the window manager has seen the id first,
  // as the server keeps the order of one client's requests.
  SendStartupMessage(connection, wid, "remove: ID=" + Quoted(id));
  xcb_flush(connection);
}

}  // namespace

void WithActivationToken(const std::string& token, const std::function<void()>& bring_forward) {
  if (!IsUsableLaunchToken(token))
    return bring_forward();
  qputenv(kActivationVariable, QByteArray::fromStdString(token));
  bring_forward();
  if (qgetenv(kActivationVariable) == QByteArray::fromStdString(token))
    qunsetenv(kActivationVariable);
}

void BringForwardForLaunch(WId window, const LaunchTokens& tokens,
                           const std::function<void()>& bring_forward) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 && x11->connection()) {
    const std::string& id = tokens.startup_id.empty() ? tokens.activation : tokens.startup_id;
    if (IsUsableLaunchToken(id))
      return BringForwardOnX11(x11->connection(), static_cast<xcb_window_t>(window), id,
                               bring_forward);
    return bring_forward();
  }
  if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
    return WithActivationToken(tokens.activation.empty() ? tokens.startup_id : tokens.activation,
                               bring_forward);
  bring_forward();
}

}  // namespace orvika
