#pragma once
// The main window: a bare panel showing the current picture source, the
// context menu with every command, and the start-up and close sequences that
// bring the program's parts up and save the user's choices.

#include <QWidget>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/profile.h"
#include "media/picture_slot.h"
#include "net/snapshot_poller.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace orvika {

class IntervalTimer;

class TMainForm : public QWidget {
 public:
  // exe: the path the ".ini", ".lst" and ".lng" files are named after; empty
  // means the running executable.
  explicit TMainForm(std::filesystem::path exe = {}, QWidget* parent = nullptr);
  ~TMainForm() override;

  // Current source: n >= 0 is remote camera n, n < 0 local device ~n.
  int32_t GetCurrentCam() const { return FCurrentCam.load(); }
  void SelectCam(int32_t index);

  void Localize();
  void LanguageMenuFill();
  void LanguageMenuClick(QAction* item);
  void RefreshMenuClick(QAction* item);
  void CamListMenuFill();
  void CamListMenuClick(QAction* item);
  void ExitActionExecute();
  void AddCamActionExecute();
  void EditCamActionExecute();
  void DelCamActionExecute();
  void Scale1_1Execute();
  void Scale2_1Execute();
  void Scale1_2Execute();
  void SendToTrayActionExecute();
  // Adds (1) or removes (2) the notification-area icon; other values do nothing.
  void SetTrayIcon(int operation);
  bool InTray() const;
  void TimerTimer();
  void ShowConnectionError(const std::string& url);

  // What the window draws over the picture after a failed run, if anything.
  struct ConnectionErrorOverlay {
    QString text;
    QString url;
  };
  const std::optional<ConnectionErrorOverlay>& ShownConnectionError() const { return FOverlay; }
  const QString& ConnectionErrorText() const { return FConnectionErrorText; }

  // The current remote picture, shared with the poller.
  PictureSlot& Picture() { return FPicture; }
  const std::filesystem::path& IniPath() const { return FIniFile->FileName(); }
  SnapshotPoller& Poller() { return *FPoller; }

  // Components, named as users of the menu know them.
  QMenu* PopupMenu;
  QMenu* MyWebCamMenu;
  QMenu* CamListMenu;
  QMenu* CamListEdit;
  QAction* AddCamAction;
  QAction* EditCamAction;
  QAction* DelCamAction;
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

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void BuildComponents();
  void FormCreate();
  void FormCloseSequence();
  void OpenFirstRunPage();
  void DrawImage(QPainter& painter);
  void PaintBorder(QPainter& painter);
  void ScaleToPicture(int numerator, int denominator);
  void TrayIconActivated(int reason);
  void RunDone(const RunOutcome& outcome);

  std::filesystem::path FExe;
  std::unique_ptr<Profile> FIniFile;
  std::atomic<int32_t> FCurrentCam{0};
  PictureSlot FPicture;
  QString FConnectionErrorText;
  std::optional<ConnectionErrorOverlay> FOverlay;
  std::unique_ptr<SnapshotPoller> FPoller;
  bool FTearingDown = false;

  bool FDragging = false;
  int FDragX = 0;
  int FDragY = 0;
  Qt::Edges FResizeEdges;  // edges held while resizing by hand
  QRect FResizeStart;
  QPoint FResizeGrab;

  // Snapshot server settings, kept across runs.
  mutable std::mutex FHttpLock;
  std::string FHttpImageName = "image1.jpg";
  int32_t FHttpPort = 8084;
  bool FBroadcasting = false;
};

}  // namespace orvika
