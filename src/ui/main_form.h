#pragma once
// The main window: a bare panel showing the current picture source, the
// context menu with every command, and the start-up and close sequences that
// bring the program's parts up and save the user's choices.

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/launch_tokens.h"
#include "core/main_settings.h"
#include "core/profile.h"
#include "session/session.h"
#include "ui/qt_translation.h"

class QAction;
class QDialog;
class QMenu;
class QSystemTrayIcon;

namespace orvika {

class IntervalTimer;
class VideoWindow;

// Draws what the session shows, opens the dialogs and wires the menus; the
// session owns the sources, the lists and the parts behind them.
class TMainForm : public QWidget, private SessionView {
 public:
  // exe: the path the ".ini", ".lst" and ".lng" files are named after; empty
  // means the running executable.
  explicit TMainForm(std::filesystem::path exe = {}, QWidget* parent = nullptr);
  ~TMainForm() override;
  // The settings file a window made with exe reads and writes.
  static std::filesystem::path SettingsFile(const std::filesystem::path& exe = {});

  // The snapshot server's switch, port and served file name.
  void SetBroadcasting(bool on) { IdHTTPServer->SetBroadcasting(on); }
  bool IsBroadcasting() const { return IdHTTPServer->IsBroadcasting(); }
  int32_t DefaultPort() const { return IdHTTPServer->DefaultPort(); }
  void SetDefaultPort(int32_t port) { IdHTTPServer->SetDefaultPort(port); }
  std::string HttpImageName() const { return session_->Shown().ImageName(); }
  void SetHttpImageName(std::string name) { session_->Shown().SetImageName(std::move(name)); }
  // The language the dialogs speak.
  const Language& Lang() const { return session_->Lang(); }
  // What the window shows, and the parts behind it.
  Session& GetSession() { return *session_; }

  // Shows the window wherever it is: in the tray, minimised or behind others
  // (a second start asks for it, with the tokens it was launched with).
  void BringToFront(const LaunchTokens& tokens = {});

  // Runs one of the program's dialogs or error boxes modally. While any is
  // open the panel is not topmost: the dialog, transient for the panel, is
  // above it without covering other programs' windows.
  int ExecModal(QDialog& dialog);
  // Shows a dialog that leaves the panel usable; the panel is not topmost
  // while it is open, as for ExecModal, and is again once it is gone.
  void ShowModeless(QDialog* dialog);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The widget tests reach the handlers and components through it.
  friend class TMainFormProbe;

  // Current source: n >= 0 is remote camera n, n < 0 local device ~n.
  int32_t GetCurrentCam() const { return session_->GetCurrentCam(); }
  void SelectCam(int32_t index) { session_->SelectCam(index); }

  void Localize();
  void LanguageMenuFill();
  void LanguageMenuClick(QAction* item);
  void RefreshMenuClick(QAction* item);
  void CamListMenuFill();
  void CamListMenuClick(QAction* item);
  // Starts listing the local devices off the UI thread; the device menu
  // fills, and a chosen device starts, once they are known.
  void WebCamMenuFill() { session_->StartDeviceScan(); }
  bool DevicesListed() const { return session_->DevicesListed(); }
  void WebCamMenuClick(QAction* item);
  void ExitActionExecute();
  void ConfigActionExecute();
  void AboutActionExecute();
  void AddCamActionExecute();
  void EditCamActionExecute();
  void DelCamActionExecute();
  // Opens the camera finder, or brings the open one forward.
  void FindCamsActionExecute();
  void Scale1_1Execute();
  void Scale2_1Execute();
  void Scale1_2Execute();
  void SendToTrayActionExecute();
  // Adds (1) or removes (2) the notification-area icon; other values do nothing.
  void SetTrayIcon(int operation);
  bool InTray() const;

  void TimerTimer() { session_->Tick(); }

  // What the window draws over the picture after a failed run, if anything.
  struct ConnectionErrorOverlay {
    QString text;
    QString url;
  };
  const std::optional<ConnectionErrorOverlay>& ShownConnectionError() const { return overlay_; }
  const QString& ConnectionErrorText() const { return FConnectionErrorText; }

  // Components, named as users of the menu know them.
  QMenu* PopupMenu;
  QMenu* MyWebCamMenu;
  QMenu* CamListMenu;
  QMenu* CamListEdit;
  QAction* AddCamAction;
  QAction* EditCamAction;
  QAction* DelCamAction;
  QAction* FindCamsAction;
  QMenu* LanguageMenu;
  QMenu* ScaleAction;
  QAction* Scale1_1;
  QAction* Scale2_1;
  QAction* Scale1_2;
  QMenu* RefreshMenu;
  QAction* R200;
  QAction* R1000;
  QAction* R6000;
  QAction* R12000;
  QAction* ConfigAction;
  QAction* AboutAction;
  QAction* SendToTrayAction;
  QAction* ExitAction;
  IntervalTimer* Timer;
  QMenu* TrayPopupMenu;
  QSystemTrayIcon* TrayIcon;
  orvika::VideoWindow* VideoWindow;
  // The session's capture graph (the local device or the live camera) and
  // snapshot server, by the names the window has always used for them.
  CaptureGraph* FilterGraph1 = nullptr;
  HttpServer* IdHTTPServer = nullptr;

  // SessionView: what the session asks of the window.
  void RepaintNow() override { repaint(); }
  void ShowVideo(bool shown) override;
  void ShowError(const std::optional<ShownError>& error) override;
  void CurrentCamChanged() override;
  void DevicesListed(const orvika::VideoDevEnum& devices) override;
  void DevicesUnusable(const std::string& error) override;

  void BuildComponents();
  void FormCreate();
  void FormCloseSequence();
  // The window's current value of a setting the close saves.
  SettingValue MainValue(MainKey id) const;
  void OpenFirstRunPage();
  void DrawImage(QPainter& painter);
  // Tells the session how many device pixels the picture is drawn over.
  void ReportShownSize(qreal pixel_ratio);
  void PaintBorder(QPainter& painter);
  // Sets the panel's topmost state in place, keeping its window as it is.
  void SetTopmost(bool on);
  // Counts a dialog opening or gone; the first opening and the last going
  // switch the panel's topmost state.
  void DialogOpened();
  void DialogGone();
  void ScaleToPicture(int numerator, int denominator);
  void TrayIconActivated(int reason);
  void RestoreFromTray();

  std::filesystem::path exe_;
  std::unique_ptr<Profile> FIniFile;
  QtTranslation qt_translation_;  // follows the language through Localize
  QString FConnectionErrorText;
  std::optional<ConnectionErrorOverlay> overlay_;
  bool save_failed_ = false;             // the last close failed to save and said so
  int open_modals_ = 0;                  // dialogs and error boxes open now (ExecModal)
  QPointer<QDialog> finder_form_;        // the camera finder while it is open
  QPointer<QWidget> watched_tray_icon_;  // Qt's X11 tray icon, when it is the one shown

  bool FDragging = false;
  int FDragX = 0;
  int FDragY = 0;
  Qt::Edges resize_edges_;  // edges held while resizing by hand
  QRect resize_start_;
  QPoint resize_grab_;

  // Last: it goes first, while the widgets it draws on are still there.
  std::unique_ptr<Session> session_;
};

}  // namespace orvika
