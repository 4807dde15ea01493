#include "ui/config_form.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QValidator>
#include <optional>
#include <string>

#include "core/lang.h"
#include "net/server/stream_name.h"
#include "platform/autostart.h"
#include "platform/host_name.h"
#include "platform/open_url.h"
#include "ui/app_title.h"
#include "ui/dialog_look.h"
#include "ui/error_box.h"
#include "ui/link_label.h"
#include "ui/main_form.h"
#include "ui/outer_size.h"

namespace orvika {
namespace {

// Runs a callback each time the watched page becomes visible. A dialog
// restored from its minimised state shows its pages again spontaneously;
// that is not the page becoming visible.
class ShowWatcher : public QObject {
 public:
  ShowWatcher(QWidget* page, std::function<void()> onShow)
      : QObject(page), on_show_(std::move(onShow)) {
    page->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show && !event->spontaneous())
      on_show_();
    return false;
  }

 private:
  std::function<void()> on_show_;
};

constexpr int kMinPort = 10;
constexpr int kMaxPort = 65534;
constexpr int kContentRight = 585;  // where the address's edit box ends

// Limits what the user types, not what the program sets: a stored port of
// six digits must reach the change handler whole, to be refused there.
class TypingLimit : public QValidator {
 public:
  TypingLimit(int maxLength, QObject* parent) : QValidator(parent), max_(maxLength) {}
  State validate(QString& input, int&) const override {
    return input.size() <= max_ ? Acceptable : Invalid;
  }

 private:
  int max_;
};
}  // namespace

TConfigForm::TConfigForm(TMainForm& owner, const Autostart& autostart)
    : QDialog(&owner, kSizeableDialog), owner_(owner), autostart_(autostart) {
  ApplyDialogLook(this);
  SetOuterSize(this, QSize(705, 468));

  PageControl = new QTabWidget(this);
  auto* layout = new QVBoxLayout(this);  // the pages fill the client area
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(PageControl);
  BuildMainPage();
  BuildBroadcastingPage();

  CentreOnOwnersScreen(this, &owner);

  // The creation handler: texts, the autostart switch, and the first page.
  Localize();
  AutostartShow();
  PageControl->setCurrentWidget(MainTabSheet);
}

void TConfigForm::keyPressEvent(QKeyEvent* event) {
  // Only the close button ends the dialog; Escape does nothing.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TConfigForm::BuildMainPage() {
  MainTabSheet = new QWidget;
  AutostartCBX = new QCheckBox(MainTabSheet);
  AutostartCBX->setGeometry(8, 8, 161, 17);
  connect(AutostartCBX, &QCheckBox::toggled, this,
          [this] { Guarded(this, [this] { AutostartCBXClick(); }); });
  PageControl->addTab(MainTabSheet, QString());
}

void TConfigForm::BuildBroadcastingPage() {
  BroadcastingTabSheet = new QWidget;
  QWidget* page = BroadcastingTabSheet;
  BrcCheckBox = new QCheckBox(page);
  BrcCheckBox->setGeometry(16, 8, 241, 17);
  PortLabel = new QLabel(page);
  PortLabel->setGeometry(16, 32, 113, 17);
  PortLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  PortEdit = new QLineEdit(page);
  PortEdit->setGeometry(136, 28, 57, 21);
  PortEdit->setValidator(new TypingLimit(5, PortEdit));
  ImageNameLabel = new QLabel(page);
  ImageNameLabel->setGeometry(16, 56, 113, 17);
  ImageNameLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  ImageNameEdit = new QLineEdit(page);
  ImageNameEdit->setGeometry(136, 52, 121, 21);
  Label1 = new QLabel(page);
  Label1->setGeometry(16, 84, 113, 17);
  Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  URLEdit = new QLineEdit(page);
  URLEdit->setGeometry(136, 80, 449, 21);
  URLEdit->setReadOnly(true);
  FitToText(Label1, QStringLiteral("URL:"), RoomBefore(*URLEdit));
  YieldTo(*Label1, URLEdit);
  URLLabel = new LinkLabel(QStringLiteral("URLLabel"), page,
                           [this] { Guarded(this, [this] { URLLabelClick(); }); });
  URLLabel->setGeometry(136, 104, 449, 17);
  QFont link = URLLabel->font();
  link.setUnderline(true);
  URLLabel->setFont(link);
  QPalette palette = URLLabel->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::Link));
  URLLabel->setPalette(palette);
  StreamLabel = new QLabel(page);
  StreamLabel->setGeometry(16, 126, 113, 17);
  StreamLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  StreamURLLabel =
      new LinkLabel(QString(), page, [this] { Guarded(this, [this] { StreamURLLabelClick(); }); });
  StreamURLLabel->setGeometry(136, 126, 449, 17);
  StreamURLLabel->setFont(link);
  StreamURLLabel->setPalette(palette);
  ToolURLsLabel = new QLabel(page);
  ToolURLsLabel->setGeometry(16, 148, 113, 17);
  ToolURLsLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  ToolURLsText = new QLabel(page);
  ToolURLsText->setGeometry(136, 148, 449, 17);
  ToolURLsText->setTextInteractionFlags(Qt::TextSelectableByMouse);

  setTabOrder(BrcCheckBox, PortEdit);
  setTabOrder(PortEdit, ImageNameEdit);
  setTabOrder(ImageNameEdit, URLEdit);

  connect(BrcCheckBox, &QCheckBox::toggled, this,
          [this] { Guarded(this, [this] { BrcCheckBoxClick(); }); });
  connect(PortEdit, &QLineEdit::textChanged, this,
          [this] { Guarded(this, [this] { PortEditChange(); }); });
  connect(ImageNameEdit, &QLineEdit::textChanged, this,
          [this] { Guarded(this, [this] { ImageNameEditChange(); }); });
  new ShowWatcher(page, [this] { Guarded(this, [this] { BroadcastingTabSheetShow(); }); });
  PageControl->addTab(page, QString());
}

void TConfigForm::Localize() {
  const auto Text = [this](std::string_view key) {
    return QString::fromStdString(owner_.Lang().LangStr(key));
  };
  // Each label and box as wide as its text; a control a label reaches into
  // starts after it.
  setWindowTitle(Text("Config"));
  FitToText(AutostartCBX, Text("AutostartWithWindows"), kContentRight);
  PageControl->setTabText(PageControl->indexOf(MainTabSheet), Text("ConfigMainSettings"));
  PageControl->setTabText(PageControl->indexOf(BroadcastingTabSheet), Text("ConfigBroadcasting"));
  FitToText(BrcCheckBox, Text("ConfigBroadcastingEnable"), kContentRight);
  FitToText(ImageNameLabel, Text("ConfigHttpImageName"), RoomBefore(*ImageNameEdit));
  YieldTo(*ImageNameLabel, ImageNameEdit);
  FitToText(PortLabel, Text("ConfigHttpPort"), RoomBefore(*PortEdit));
  YieldTo(*PortLabel, PortEdit);
  FitToText(StreamLabel, Text("ConfigStreamURL"), RoomBefore(*StreamURLLabel));
  YieldTo(*StreamLabel, StreamURLLabel);
  FitToText(ToolURLsLabel, Text("ConfigToolURLs"), RoomBefore(*ToolURLsText));
  YieldTo(*ToolURLsLabel, ToolURLsText);
}

void TConfigForm::AutostartShow() {
  // Checking the box is a click: an existing entry is rewritten with our path.
  AutostartCBX->setChecked(autostart_.Enabled());
}

void TConfigForm::AutostartCBXClick() {
  if (AutostartCBX->isChecked()) {
    autostart_.Write(QCoreApplication::applicationFilePath().toStdString());
  } else {
    autostart_.Remove();
  }
}

void TConfigForm::BroadcastingTabSheetShow() {
  // Setting a different text is a change and runs the change handlers.
  const QString port = QString::number(owner_.DefaultPort());
  if (PortEdit->text() != port)
    PortEdit->setText(port);
  const QString name = QString::fromStdString(owner_.HttpImageName());
  if (ImageNameEdit->text() != name)
    ImageNameEdit->setText(name);
  ShowURL();
  BrcCheckBox->setChecked(owner_.IsBroadcasting());
}

void TConfigForm::BrcCheckBoxClick() {
  owner_.SetBroadcasting(BrcCheckBox->isChecked());
}

void TConfigForm::PortEditChange() {
  bool ok = false;
  const int port = PortEdit->text().toInt(&ok, 10);
  if (!ok || port < kMinPort || port > kMaxPort) {
    QMessageBox box(QMessageBox::NoIcon, kAppTitle, QStringLiteral("Not allowed port number"),
                    QMessageBox::Ok, this);
    box.exec();
  } else if (owner_.IsBroadcasting()) {
    // Applied even when unchanged: the server restarts on it.
    owner_.SetBroadcasting(false);
    owner_.SetDefaultPort(port);
    owner_.SetBroadcasting(true);
  } else {
    owner_.SetDefaultPort(port);
  }
  ShowURL();
}

void TConfigForm::ImageNameEditChange() {
  owner_.SetHttpImageName(ImageNameEdit->text().toStdString());
  ShowURL();
}

void TConfigForm::ShowURL() {
  URLEdit->setText(QStringLiteral("http://") + HostName() + ':' +
                   QString::number(owner_.DefaultPort()) + '/' +
                   QString::fromStdString(owner_.HttpImageName()));
  FitToText(URLLabel, URLEdit->text(), kContentRight);
  const std::optional<std::string> stream = StreamImageName(owner_.HttpImageName());
  stream_url_ = stream ? QStringLiteral("http://") + HostName() + ':' +
                             QString::number(owner_.DefaultPort()) + '/' +
                             QString::fromStdString(*stream)
                       : QString();
  FitToText(StreamURLLabel, stream_url_, kContentRight);
  StreamLabel->setVisible(stream.has_value());
  StreamURLLabel->setVisible(stream.has_value());
  // Without an image name the server gives the picture at "/" whatever the
  // query, so these addresses mean nothing then.
  const bool tool_urls = !owner_.HttpImageName().empty();
  FitToText(ToolURLsText, QStringLiteral("/?action=snapshot   /?action=stream"), kContentRight);
  ToolURLsLabel->setVisible(tool_urls);
  ToolURLsText->setVisible(tool_urls);
}

void TConfigForm::URLLabelClick() {
  // The name goes in unescaped, so the address may not parse; then nothing opens.
  OpenUrl(QUrl(URLEdit->text(), QUrl::TolerantMode));
}

void TConfigForm::StreamURLLabelClick() {
  // The whole address: the link may show it elided.
  if (!stream_url_.isEmpty())
    OpenUrl(QUrl(stream_url_, QUrl::TolerantMode));
}

}  // namespace orvika
