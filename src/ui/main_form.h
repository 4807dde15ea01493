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

#include "core/log.h"
#include "core/main_settings.h"
#include "core/profile.h"
#include "media/capture_graph.h"
#include "media/device_scan.h"
#include "media/video_dev_enum.h"
#include "net/server/http_server.h"
#include "net/server/shown_source.h"
#include "net/server/snapshot_service.h"
#include "net/snapshot_poller.h"
#include "ui/qt_translation.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace orvika {

class IntervalTimer;
class VideoWindow;

class TMainForm : public QWidget {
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
  std::string HttpImageName() const;
  void SetHttpImageName(std::string name);

  // Shows the window wherever it is: in the tray, minimised or behind others
  // (a second start asks for it).
  void BringToFront();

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
  int32_t GetCurrentCam() const { return FShown->CurrentCam(); }
  void SelectCam(int32_t index);

  void Localize();
  void LanguageMenuFill();
  void LanguageMenuClick(QAction* item);
  void RefreshMenuClick(QAction* item);
  void CamListMenuFill();
  void CamListMenuClick(QAction* item);
  // Starts listing the local devices off the UI thread; the device menu
  // fills, and a chosen device starts, once they are known.
  void WebCamMenuFill();
  bool DevicesListed() const { return VideoDevEnum != nullptr; }
  void WebCamMenuClick(QAction* item);
  // The local capture device ~GetCurrentCam(): shown live over the window.
  void StartCapture(int32_t DeviceIndex);
  // A network (rtsp://) camera of the list, shown live like a local device.
  void StartStream(const std::string& url);
  void StopCapture();
  bool GrabFrame(Bitmap& bitmap);
  void ExitActionExecute();
  void ConfigActionExecute();
  void AboutActionExecute();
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
  PictureSlot& Picture() { return FShown->Picture(); }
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
  orvika::VideoWindow* VideoWindow;
  // Listed once at start-up; null until the listing is done.
  std::unique_ptr<orvika::VideoDevEnum> VideoDevEnum;
  // The capture pipeline of the current local device.
  std::unique_ptr<CaptureGraph> FilterGraph1;
  std::unique_ptr<HttpServer> IdHTTPServer;

  void BuildComponents();
  void DevicesFound(DeviceScan::Result result);
  void FormCreate();
  void FormCloseSequence();
  // The window's current value of a setting the close saves.
  SettingValue MainValue(MainKey id) const;
  void OpenFirstRunPage();
  void DrawImage(QPainter& painter);
  void PaintBorder(QPainter& painter);
  void ScaleToPicture(int numerator, int denominator);
  void TrayIconActivated(int reason);
  void RestoreFromTray();
  void RunDone(const RunOutcome& outcome);
  // Brings the live network camera in step with the current camera's URL:
  // starts it, or ends it when the current camera is no longer one.
  void SyncStream();
  void EndStream();
  void StreamTick();

  std::filesystem::path FExe;
  std::unique_ptr<Profile> FIniFile;
  QtTranslation FQtTranslation;  // follows CurrentLang through Localize
  // The source, image name and remote picture the worker and server threads
  // read; they never reach the window itself.
  std::shared_ptr<ShownSource> FShown = std::make_shared<ShownSource>();
  QString FConnectionErrorText;
  std::optional<ConnectionErrorOverlay> FOverlay;
  std::unique_ptr<SnapshotPoller> FPoller;
  std::unique_ptr<SnapshotService> FSnapshotService;
  // Brings GStreamer up and lists the devices; joined first at teardown.
  std::unique_ptr<DeviceScan> FDeviceScan;
  // The URL of the network camera being shown live, if one is (UI thread).
  std::optional<std::string> FStreamUrl;
  // The current stream's failure is on the screen; the next tick retries.
  bool FStreamFailShown = false;
  // Its failures in the log, each change once rather than at every tick.
  log::ChangeLog FStreamLog{log::Channel("capture")};
  bool FTearingDown = false;
  bool FSaveFailed = false;            // the last close failed to save and said so
  QPointer<QWidget> FWatchedTrayIcon;  // Qt's X11 tray icon, when it is the one shown

  bool FDragging = false;
  int FDragX = 0;
  int FDragY = 0;
  Qt::Edges FResizeEdges;  // edges held while resizing by hand
  QRect FResizeStart;
  QPoint FResizeGrab;
};

}  // namespace orvika
