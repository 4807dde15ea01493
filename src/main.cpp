// Orvika: an always-on-top panel showing a network camera's snapshots or a
// local webcam, with an optional snapshot server.

#include "ui/main_form.h"
#include "ui/orvika_application.h"

int main(int argc, char** argv) {
  orvika::OrvikaApplication app(argc, argv);
  // Hiding in the tray must not end the program; closing the main window does.
  app.setQuitOnLastWindowClosed(false);
  orvika::TMainForm form;
  form.show();
  return app.exec();
}
