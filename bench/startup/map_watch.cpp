// Prints, for every top-level window mapped on the display, the moment it
// was mapped (CLOCK_MONOTONIC seconds, the clock Python's time.monotonic
// reads), its id and whether it is override-redirect (menus, tooltips).
// Blocking on the X connection, it costs the programs measured nothing.

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

int main() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "map_watch: no X display\n");
    return EXIT_FAILURE;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // the mask is in force
  std::printf("ready\n");
  std::fflush(stdout);
  while (xcb_generic_event_t* raw = xcb_wait_for_event(c)) {
    std::unique_ptr<xcb_generic_event_t, decltype(&free)> event(raw, &free);
    if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY)
      continue;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(raw);
    std::printf("%lld.%09ld %u %d\n", static_cast<long long>(now.tv_sec), now.tv_nsec, map->window,
                map->override_redirect);
    std::fflush(stdout);
  }
  xcb_disconnect(c);
  return EXIT_SUCCESS;
}
