// Orvika: an always-on-top panel showing a network camera's snapshots or a
// local webcam, with an optional snapshot server.

#include <cstdlib>  // defines __GLIBC__ on glibc systems
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/launch_tokens.h"
#include "core/named_thread.h"
#include "platform/display_platform.h"
#include "platform/qt_log.h"
#include "platform/single_instance.h"
#include "ui/command_line.h"
#include "ui/main_form.h"
#include "ui/orvika_application.h"

int main(int argc, char** argv) {
  // --help and --version answer before any display is needed.
  if (const auto exit_code = orvika::HandleCommandLine(argc, argv))
    return *exit_code;
  // The log names this thread "ui"; the kernel keeps the program's name.
  orvika::LabelThisThread("ui");
  orvika::RouteQtMessagesToLog();
  orvika::PlatformArguments arguments(argc, argv);  // before Qt picks its platform
  // Before Qt's X11 plugin takes DESKTOP_STARTUP_ID out of the environment.
  const orvika::LaunchTokens launch_tokens = orvika::LaunchTokensFromEnvironment();
#if defined(__GLIBC__)
  // Pictures are megabytes each and replaced several times a second. A fixed
  // mmap threshold hands every freed picture back to the system at once;
  // glibc's sliding threshold would keep two or three of them in the heap.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // One heap for every thread: a thread's own arena keeps what it freed for
  // itself, and the device scan's alone held a megabyte of holes around
  // GStreamer's registry. Measured, the one heap costs no processor time,
  // also for a 1080p30 RTSP camera whose threads allocate per frame.
  mallopt(M_ARENA_MAX, 1);
#endif
  orvika::OrvikaApplication app(arguments.Argc(), arguments.Argv());
  // Hiding in the tray must not end the program; closing the main window does.
  app.setQuitOnLastWindowClosed(false);
  // The capture elements are checked off the UI thread, with the device
  // list (TMainForm::WebCamMenuFill); without them the program ends.
  // One copy per settings file: a second start shows the first one, handing
  // over its launch tokens so that the window may take the focus, and ends.
  orvika::SingleInstance instance(orvika::TMainForm::SettingsFile());
  if (!instance.Claim(launch_tokens))
    return EXIT_SUCCESS;
  orvika::TMainForm form;
  instance.OnShowRequested(
      [&form](const orvika::LaunchTokens& tokens) { form.BringToFront(tokens); });
  form.show();
  return app.exec();
}
