/*
 * Wraps a reference to a main window and forwards to it: a few calls run its handlers or read its
 * state, the rest hand out its own menus, actions, timer and video parts for a test to trigger and
 * inspect. The probe keeps no copy of anything, so each call sees the window as it is then, and a
 * probe must not outlive its window.
 */
#pragma once
// The widget tests' way into the main window: the handlers they call and the
// components they look at, and nothing else. What the window shows is the
// session's (TMainForm::GetSession), which needs no way in.

#include <QAction>
#include <QMenu>
#include <cstdint>
#include <memory>
#include <optional>

#include "ui/main_form.h"

namespace orvika {

class TMainFormProbe {
 public:
  explicit TMainFormProbe(TMainForm& form) : form_(form) {}

  bool InTray() const { return form_.InTray(); }
  void SetTrayIcon(int operation) { form_.SetTrayIcon(operation); }
  // Const although it runs a handler: the const covers the probe's reference, not the window
  // behind it.
  void TimerTimer() const { form_.TimerTimer(); }
  void Scale1_2Execute() const { form_.Scale1_2Execute(); }
  // Empty while no connection error is shown.
  const std::optional<TMainForm::ConnectionErrorOverlay>& ShownConnectionError() const {
    return form_.ShownConnectionError();
  }
  const QString& ConnectionErrorText() const { return form_.ConnectionErrorText(); }

  QMenu* PopupMenu() const { return form_.PopupMenu; }
  QMenu* MyWebCamMenu() const { return form_.MyWebCamMenu; }
  QMenu* CamListMenu() const { return form_.CamListMenu; }
  QAction* AddCamAction() const { return form_.AddCamAction; }
  QAction* EditCamAction() const { return form_.EditCamAction; }
  QAction* DelCamAction() const { return form_.DelCamAction; }
  QAction* FindCamsAction() const { return form_.FindCamsAction; }
  QMenu* LanguageMenu() const { return form_.LanguageMenu; }
  QMenu* ScaleAction() const { return form_.ScaleAction; }
  QAction* Scale1_1() const { return form_.Scale1_1; }
  QAction* Scale2_1() const { return form_.Scale2_1; }
  QAction* Scale1_2() const { return form_.Scale1_2; }
  QMenu* RefreshMenu() const { return form_.RefreshMenu; }
  QAction* R200() const { return form_.R200; }
  QAction* R1000() const { return form_.R1000; }
  QAction* R6000() const { return form_.R6000; }
  QAction* R12000() const { return form_.R12000; }
  QAction* SendToTrayAction() const { return form_.SendToTrayAction; }
  QAction* ExitAction() const { return form_.ExitAction; }
  IntervalTimer* Timer() const { return form_.Timer; }
  // The return type is qualified because inside this class the plain name means this method.
  orvika::VideoWindow* VideoWindow() const { return form_.VideoWindow; }
  CaptureGraph* FilterGraph1() const { return form_.FilterGraph1; }

 private:
  TMainForm& form_;
};

namespace test {
// Cheap enough to make anew in each expression, as in Probe(form).Timer().
inline TMainFormProbe Probe(TMainForm& form) {
  return TMainFormProbe(form);
}
}  // namespace test

}  // namespace orvika
