#include "ui/main_form.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QUrl>
#include <stdexcept>
#include <utility>

#include "core/app_files.h"
#include "core/log.h"
#include "core/main_settings.h"
#include "platform/open_url.h"
#include "ui/app_icon.h"
#include "ui/app_title.h"
#include "ui/error_box.h"
#include "ui/events_flowing.h"
#include "ui/interval_timer.h"
#include "ui/menu_marks.h"
#include "ui/video_window.h"
#include "ui/web_base.h"

namespace orvika {
namespace {
std::filesystem::path ExeOrRunning(std::filesystem::path exe) {
  if (exe.empty())
    return QCoreApplication::applicationFilePath().toStdString();
  return exe;
}
}  // namespace

std::filesystem::path TMainForm::SettingsFile(const std::filesystem::path& exe) {
  return UserFile(ExeOrRunning(exe), ".ini");
}

TMainForm::TMainForm(std::filesystem::path exe, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      exe_(ExeOrRunning(std::move(exe))) {
  setWindowTitle(kAppTitle);
  // Looking the icon up in the theme and decoding it waits until the event
  // loop runs: the window reaches the screen first.
  QMetaObject::invokeMethod(
      this, [this] { setWindowIcon(AppIcon()); }, Qt::QueuedConnection);
  setMouseTracking(true);  // resize cursors along the edges
  setMinimumSize(2 * 5 + 1, 2 * 5 + 1);
  // The paint event covers the whole client area itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The menu opens on the right button's release, not on the press.
  setContextMenuPolicy(Qt::PreventContextMenu);
  QFont font = this->font();
  font.setPixelSize(11);
  setFont(font);

  BuildComponents();
  SessionHooks hooks;
  // Posted, never waited for; Qt drops it if the window is gone by then.
  hooks.post = [this](std::function<void()> work) {
    QMetaObject::invokeMethod(
        this, [this, work = std::move(work)] { Guarded(this, work); }, Qt::QueuedConnection);
  };
  hooks.frame_arrived = [video = VideoWindow] { video->FrameArrived(); };
  // Switching the server off waits for its connections; the window keeps
  // painting and the pictures keep coming meanwhile.
  hooks.wait_runner = &RunWhileEventsFlow;
  session_ = std::make_unique<Session>(static_cast<SessionView&>(*this), std::move(hooks));
  FilterGraph1 = &session_->Capture();
  IdHTTPServer = &session_->Server();
  VideoWindow->SetFrameSource([graph = FilterGraph1] { return graph->LatestFrame(); });
  FormCreate();
}

TMainForm::~TMainForm() {
  Timer->SetEnabled(false);
  // The finder goes while the window is whole: Qt would delete it only once
  // this class's part is gone, and its going counts on the window.
  if (finder_form_) {
    finder_form_->disconnect(this);
    delete finder_form_.data();
  }
  // The device scan, the server, the capture graph and the poller, in that
  // order, while VideoWindow, which frames are posted to, is still there.
  session_.reset();
}

void TMainForm::BuildComponents() {
  Timer = new IntervalTimer(this, [this] { Guarded(this, [this] { TimerTimer(); }); });
  Timer->SetInterval(700);

  PopupMenu = new QMenu(this);
  MyWebCamMenu = new QMenu(PopupMenu);
  CamListMenu = new QMenu(PopupMenu);
  CamListEdit = new QMenu(PopupMenu);
  AddCamAction = new QAction(this);
  EditCamAction = new QAction(this);
  DelCamAction = new QAction(this);
  FindCamsAction = new QAction(this);
  LanguageMenu = new QMenu(PopupMenu);
  ScaleAction = new QMenu(PopupMenu);
  RefreshMenu = new QMenu(PopupMenu);
  ConfigAction = new QAction(this);
  AboutAction = new QAction(this);
  SendToTrayAction = new QAction(this);
  ExitAction = new QAction(this);

  struct Rate {
    QAction*& item;
    int ms;
  };
  for (Rate rate : {Rate{R200, 200}, Rate{R1000, 1000}, Rate{R6000, 6000}, Rate{R12000, 12000}}) {
    rate.item = RefreshMenu->addAction(QString());
    rate.item->setData(rate.ms);
    QAction* item = rate.item;
    connect(item, &QAction::triggered, this,
            [this, item] { Guarded(this, [&] { RefreshMenuClick(item); }); });
  }

  const auto bind = [this](QAction* action, void (TMainForm::*handler)()) {
    connect(action, &QAction::triggered, this, GuardedSlot(this, handler));
  };
  bind(AddCamAction, &TMainForm::AddCamActionExecute);
  bind(EditCamAction, &TMainForm::EditCamActionExecute);
  bind(DelCamAction, &TMainForm::DelCamActionExecute);
  bind(FindCamsAction, &TMainForm::FindCamsActionExecute);
  CamListEdit->addActions({AddCamAction, EditCamAction, DelCamAction, FindCamsAction});

  Scale1_1 = ScaleAction->addAction(QStringLiteral("100%"));
  Scale2_1 = ScaleAction->addAction(QStringLiteral("200%"));
  Scale1_2 = ScaleAction->addAction(QStringLiteral("50%"));
  bind(Scale1_1, &TMainForm::Scale1_1Execute);
  bind(Scale2_1, &TMainForm::Scale2_1Execute);
  bind(Scale1_2, &TMainForm::Scale1_2Execute);

  // Shortcuts work while the window is active, and the menu shows them.
  SendToTrayAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  ExitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
  for (QAction* action : {SendToTrayAction, ExitAction}) {
    action->setShortcutContext(Qt::WindowShortcut);
    action->setShortcutVisibleInContextMenu(true);
    addAction(action);
  }
  bind(SendToTrayAction, &TMainForm::SendToTrayActionExecute);
  bind(ExitAction, &TMainForm::ExitActionExecute);

  VideoWindow = new orvika::VideoWindow(this);
  bind(ConfigAction, &TMainForm::ConfigActionExecute);
  bind(AboutAction, &TMainForm::AboutActionExecute);

  TrayPopupMenu = new QMenu(this);
  TrayIcon = new QSystemTrayIcon(this);
  TrayIcon->setContextMenu(TrayPopupMenu);
  connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    Guarded(this, [this, r] { TrayIconActivated(r); });
  });

  // A camera or device named "-" is a separator wherever it stands.
  CamListMenu->setSeparatorsCollapsible(false);
  MyWebCamMenu->setSeparatorsCollapsible(false);
  PopupMenu->addMenu(MyWebCamMenu);
  PopupMenu->addMenu(CamListMenu);
  PopupMenu->addMenu(CamListEdit);
  PopupMenu->addMenu(LanguageMenu);
  PopupMenu->addMenu(ScaleAction);
  PopupMenu->addMenu(RefreshMenu);
  PopupMenu->addAction(ConfigAction);
  PopupMenu->addAction(AboutAction);
  PopupMenu->addAction(SendToTrayAction);
  PopupMenu->addAction(ExitAction);
}

// Brings every part up in a fixed order; an error stops the sequence, is
// shown, and leaves a usable window.
void TMainForm::FormCreate() {
  Guarded(this, [this] {
    FDragging = false;
    // Qt widgets are double-buffered already, and the picture starts empty.
    FIniFile = std::make_unique<Profile>(SettingsFile(exe_));
    const Profile& ini = *FIniFile;
    session_->Lang().SetCurrentLang(ReadMainString(ini, MainKey::Lang));
    session_->Lang().OpenLangFile(DataFile(exe_, ".lng"));
    Localize();
    LanguageMenuFill();
    Timer->SetInterval(ReadMainInteger(ini, MainKey::IntervalInMs));
    for (QAction* item : RefreshMenu->actions()) {
      if (item->data().toInt() == Timer->Interval())
        SetMark(item, true);
    }
    WebCamMenuFill();
    move(x(), ReadMainInteger(ini, MainKey::WindowPosY));
    move(ReadMainInteger(ini, MainKey::WindowPosX), y());
    resize(ReadMainInteger(ini, MainKey::WindowWidth), height());
    resize(width(), ReadMainInteger(ini, MainKey::WindowHeight));
    session_->LoadCams(UserFile(exe_, ".lst"));
    CamListMenuFill();
    SelectCam(ReadMainInteger(ini, MainKey::CurrentCam));
    SetHttpImageName(ReadMainString(ini, MainKey::HttpImageName));
    IdHTTPServer->SetDefaultPort(ReadMainInteger(ini, MainKey::HttpPort));
    SetBroadcasting(ReadMainBool(ini, MainKey::BroadcastingEnable));
    OpenFirstRunPage();
  });
}

void TMainForm::OpenFirstRunPage() {
  if (ReadMainInteger(*FIniFile, MainKey::ShowHtml) != 1)
    return;
  const QString page = Lang().CurrentLang() == "RUS" ? QStringLiteral("install.html")
                                                     : QStringLiteral("install_en.html");
  // A courtesy: a failure is not the user's problem, only the log's.
  OpenUrl(QUrl(WebBase(exe_) + page));
  WriteMainSetting(*FIniFile, kShowHtmlSetting, int32_t{0});
}

void TMainForm::FormCloseSequence() {
  if (!FIniFile)
    FIniFile = std::make_unique<Profile>(SettingsFile(exe_));
  for (const MainSetting& setting : kClosingSettings)
    WriteMainSetting(*FIniFile, setting, MainValue(setting.id));
  session_->SaveCams(UserFile(exe_, ".lst"));
}

SettingValue TMainForm::MainValue(MainKey id) const {
  switch (id) {
    case MainKey::WindowWidth:
      return width();
    case MainKey::WindowHeight:
      return height();
    case MainKey::WindowPosY:
      return y();
    case MainKey::WindowPosX:
      return x();
    case MainKey::CurrentCam:
      return GetCurrentCam();
    case MainKey::Lang:
      return Lang().CurrentLang();
    case MainKey::IntervalInMs:
      return int32_t{Timer->Interval()};
    case MainKey::BroadcastingEnable:
      return IsBroadcasting();
    case MainKey::HttpPort:
      return DefaultPort();
    case MainKey::HttpImageName:
      return HttpImageName();
    case MainKey::ShowHtml:
      break;
  }
  throw std::logic_error("Setting not saved at close");
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // A failed write keeps the window open: the user's settings are not lost
  // yet, and the cause may be mended. The next close saves again; only when
  // that fails too does the program end as asked, after its error box.
  const bool failed_before = std::exchange(save_failed_, false);
  if (!Guarded(this, [this] { FormCloseSequence(); }) && !failed_before) {
    save_failed_ = true;
    event->ignore();
    return;
  }
  event->accept();
  SetTrayIcon(2);
  // Closing the main window ends the program, also when a dialog or the tray
  // icon is still around; queued so the close completes first.
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void TMainForm::ExitActionExecute() {
  session_->StopCapture();  // a failing stop ends the command here, with its error shown
  if (!close())
    return;
  Timer->SetEnabled(false);
  QCoreApplication::quit();
}

}  // namespace orvika
