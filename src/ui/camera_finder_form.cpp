#include "ui/camera_finder_form.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <cstdlib>
#include <utility>

#include "core/log.h"
#include "ui/dialog_look.h"
#include "ui/error_box.h"
#include "ui/outer_size.h"

namespace orvika {
namespace {
constexpr log::Channel kLog("finder");
constexpr int kListRight = 432;  // where the lists and edit boxes end
constexpr int kFormRight = 532;  // where the buttons end

// The address as the list shows it: the host, and the port where it is not
// the scheme's own (two cameras behind one address differ by it).
QString ShownAddress(const onvif::FoundCamera& camera) {
  const QUrl url(QString::fromStdString(camera.device_url));
  QString host = QString::fromStdString(camera.host);
  if (host.isEmpty())
    host = url.host();
  return url.port() == -1 ? host : host + ':' + QString::number(url.port());
}

QString ShownName(const onvif::FoundCamera& camera) {
  QString name = QString::fromStdString(camera.name);
  const QString model = QString::fromStdString(camera.model);
  if (!model.isEmpty() && model != name)
    name = name.isEmpty() ? model : name + " (" + model + ')';
  return name;
}

// h:mm:ss of a clock difference, whichever way it goes.
QString HoursMinutesSeconds(std::chrono::seconds offset) {
  const long long total = std::llabs(offset.count());
  return QStringLiteral("%1:%2:%3")
      .arg(total / 3600)
      .arg(total / 60 % 60, 2, 10, QChar('0'))
      .arg(total % 60, 2, 10, QChar('0'));
}

QPushButton* Button(QWidget* parent, QRect place) {
  auto* button = new QPushButton(parent);
  button->setGeometry(place);
  // Enter in an edit box must not click a button the user did not mean.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}
}  // namespace

TCameraFinderForm::TCameraFinderForm(QWidget* owner, const Language& lang, AddCam add)
    : QDialog(owner, kSizeableDialog), lang_(lang), add_(std::move(add)) {
  opened_.start();
  ApplyDialogLook(this);
  // The panel stays usable while cameras answer.
  setModal(false);

  CameraList = new QTreeWidget(this);
  CameraList->setGeometry(8, 8, kListRight - 8, 140);
  CameraList->setColumnCount(2);
  CameraList->setRootIsDecorated(false);
  CameraList->setColumnWidth(0, 240);
  SearchAgainButton = Button(this, QRect(440, 8, 92, 25));
  BusyBar = new QProgressBar(this);
  BusyBar->setGeometry(8, 154, 100, 12);
  BusyBar->setRange(0, 0);  // moves without a measure
  BusyBar->setTextVisible(false);
  BusyLabel = new QLabel(this);
  BusyLabel->setGeometry(116, 154, 100, 13);

  AddressLabel = new QLabel(this);
  AddressLabel->setGeometry(8, 178, 80, 13);
  AddressEdit = new QLineEdit(this);
  AddressEdit->setGeometry(96, 174, kListRight - 96, 21);
  LookUpButton = Button(this, QRect(440, 173, 92, 23));
  UserLabel = new QLabel(this);
  UserLabel->setGeometry(8, 206, 80, 13);
  UserEdit = new QLineEdit(this);
  UserEdit->setGeometry(96, 202, kListRight - 96, 21);
  PasswordLabel = new QLabel(this);
  PasswordLabel->setGeometry(8, 230, 80, 13);
  PasswordEdit = new QLineEdit(this);
  PasswordEdit->setGeometry(96, 226, kListRight - 96, 21);
  PasswordEdit->setEchoMode(QLineEdit::Password);
  ConnectButton = Button(this, QRect(440, 225, 92, 23));
  OffersLabel = new QLabel(this);
  OffersLabel->setGeometry(8, 254, 80, 13);
  OfferList = new QListWidget(this);
  OfferList->setGeometry(8, 270, kListRight - 8, 96);
  AddButton = Button(this, QRect(440, 341, 92, 25));
  FailureLabel = new QLabel(this);
  FailureLabel->setGeometry(8, 372, kFormRight - 8, 40);
  FailureLabel->setTextFormat(Qt::PlainText);
  FailureLabel->setWordWrap(true);
  FailureLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FailureLabel->hide();

  setTabOrder(CameraList, AddressEdit);
  setTabOrder(AddressEdit, UserEdit);
  setTabOrder(UserEdit, PasswordEdit);
  setTabOrder(PasswordEdit, ConnectButton);
  setTabOrder(ConnectButton, OfferList);
  setTabOrder(OfferList, AddButton);

  const auto bind = [this](QPushButton* button, void (TCameraFinderForm::*handler)()) {
    connect(button, &QPushButton::clicked, this, GuardedSlot(this, handler));
  };
  bind(SearchAgainButton, &TCameraFinderForm::SearchAgainButtonClick);
  bind(LookUpButton, &TCameraFinderForm::LookUpButtonClick);
  bind(ConnectButton, &TCameraFinderForm::ConnectButtonClick);
  bind(AddButton, &TCameraFinderForm::AddButtonClick);
  connect(AddressEdit, &QLineEdit::returnPressed, this,
          GuardedSlot(this, &TCameraFinderForm::LookUpButtonClick));
  connect(PasswordEdit, &QLineEdit::returnPressed, this,
          GuardedSlot(this, &TCameraFinderForm::ConnectButtonClick));
  connect(CameraList, &QTreeWidget::currentItemChanged, this, [this] { ForgetOffers(); });
  connect(UserEdit, &QLineEdit::textEdited, this, [this] { ForgetOffers(); });
  connect(PasswordEdit, &QLineEdit::textEdited, this, [this] { ForgetOffers(); });
  connect(AddressEdit, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  connect(OfferList, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
  connect(OfferList, &QListWidget::itemDoubleClicked, this,
          GuardedSlot(this, &TCameraFinderForm::AddButtonClick));

  SetOuterSize(this, QSize(540, 420));
  CentreOnOwnersScreen(this, owner);
  FormCreate();

  onvif::CameraFinder::Events events;
  events.found = [this](const onvif::FoundCamera& camera) {
    Post([this, camera, search = probe_generation_.load()] {
      if (search == probe_generation_.load())
        Found(camera);
    });
  };
  events.probe_done = [this](std::optional<onvif::FinderError> error) {
    Post([this, error = std::move(error), search = probe_generation_.load()] {
      if (search == probe_generation_.load())
        ProbeDone(error);
    });
  };
  events.read_done = [this](std::variant<onvif::CameraReading, onvif::FinderError> result) {
    Post([this, result = std::move(result)] { ReadDone(result); });
  };
  finder_ = std::make_unique<onvif::CameraFinder>(std::move(events));
  StartProbe(std::nullopt);
}

TCameraFinderForm::~TCameraFinderForm() {
  // Stopped and joined while the window is whole; what it posted is dropped
  // with the window.
  finder_.reset();
}

QString TCameraFinderForm::Text(std::string_view key) const {
  return QString::fromStdString(lang_.LangStr(key));
}

void TCameraFinderForm::FormCreate() {
  setWindowTitle(Text("Finder"));
  CameraList->setHeaderLabels({Text("FinderCamera"), Text("FinderAddressColumn")});
  SearchAgainButton->setText(Text("FinderSearchAgain"));
  LookUpButton->setText(Text("FinderLookUp"));
  ConnectButton->setText(Text("FinderConnect"));
  AddButton->setText(Text("FinderAdd"));
  // Each label as wide as its text; an edit box it reaches into starts after it.
  for (auto [label, key, edit] : {std::tuple{AddressLabel, "FinderAddress", AddressEdit},
                                  std::tuple{UserLabel, "FinderUser", UserEdit},
                                  std::tuple{PasswordLabel, "FinderPassword", PasswordEdit}}) {
    FitToText(label, Text(key), RoomBefore(*edit));
    YieldTo(*label, edit);
  }
  FitToText(OffersLabel, Text("FinderOffers"), kListRight);
  UpdateButtons();
}

void TCameraFinderForm::Post(std::function<void()> work) {
  // Queued on this window: Qt drops it if the window is gone by then.
  QMetaObject::invokeMethod(
      this, [this, work = std::move(work)] { Guarded(this, work); }, Qt::QueuedConnection);
}

void TCameraFinderForm::StartProbe(const std::optional<std::string>& address) {
  ShowFailure(std::nullopt);
  SetProbing(true);
  looking_up_ = address.has_value();
  // Before the finder replaces the search: whatever the old one posted by
  // then is dropped.
  ++probe_generation_;
  if (address) {
    finder_->ProbeAddress(*address);
  } else {
    // A new search lists only who answers it.
    CameraList->clear();
    found_.clear();
    finder_->Probe();
  }
}

void TCameraFinderForm::SearchAgainButtonClick() {
  // The list is cleared: not under a camera being read.
  if (!reading_)
    StartProbe(std::nullopt);
}

void TCameraFinderForm::LookUpButtonClick() {
  const std::string address = AddressEdit->text().trimmed().toStdString();
  if (!address.empty())
    StartProbe(address);
}

void TCameraFinderForm::Found(const onvif::FoundCamera& camera) {
  QTreeWidgetItem* item = nullptr;
  for (size_t i = 0; i < found_.size() && !item; ++i) {
    // Answered twice: on two interfaces, or to a look-up of a listed one.
    if (found_[i].device_url == camera.device_url)
      item = CameraList->topLevelItem(static_cast<int>(i));
  }
  if (!item) {
    found_.push_back(camera);
    item = new QTreeWidgetItem(CameraList);
    const QString name = ShownName(camera);
    item->setText(0, name.isEmpty() ? ShownAddress(camera) : name);
    item->setText(1, ShownAddress(camera));
    kLog.Info("listed ", item->text(0).toStdString(), " at ", ShownAddress(camera).toStdString(),
              ", ", opened_.elapsed(), " ms after the finder opened");
  }
  // The first camera, or the one the user typed the address of, is chosen
  // for them; others leave their choice, as does a reading that runs.
  if (!reading_ && (!CameraList->currentItem() || looking_up_))
    CameraList->setCurrentItem(item);
  UpdateButtons();
}

void TCameraFinderForm::ProbeDone(const std::optional<onvif::FinderError>& error) {
  if (!probing_)
    return;
  SetProbing(false);
  // Nothing answering a search is worth saying only while nothing is listed.
  if (error && (error->kind != onvif::FinderFailure::kNothingAnswered || found_.empty()))
    ShowFailure(error);
}

void TCameraFinderForm::ConnectButtonClick() {
  QTreeWidgetItem* item = CameraList->currentItem();
  if (reading_ || !item)
    return;
  const int row = CameraList->indexOfTopLevelItem(item);
  if (row < 0 || static_cast<size_t>(row) >= found_.size())
    return;
  ForgetOffers();
  ShowFailure(std::nullopt);
  SetReading(true);
  finder_->Read(found_[static_cast<size_t>(row)], UserEdit->text().toStdString(),
                PasswordEdit->text().toStdString());
}

void TCameraFinderForm::ReadDone(
    const std::variant<onvif::CameraReading, onvif::FinderError>& result) {
  if (!reading_)
    return;
  SetReading(false);
  if (const auto* error = std::get_if<onvif::FinderError>(&result)) {
    ShowFailure(*error);
    return;
  }
  const auto& reading = std::get<onvif::CameraReading>(result);
  if (reading.choices.empty()) {
    // The finder reports a camera with nothing to offer as not ONVIF; the
    // same text should a reading ever come without offers.
    ShowFailureText(Text("FinderNotOnvif"));
    return;
  }
  offers_ = reading.choices;
  kLog.Info("read ", reading.name, ": ", offers_.size(), " offers");
  for (const onvif::CameraChoice& choice : offers_) {
    OfferList->addItem(QString::fromStdString(choice.label) + QStringLiteral(", ") +
                       Text(choice.live ? "FinderLive" : "FinderSnapshot"));
  }
  OfferList->setCurrentRow(0);
  UpdateButtons();
}

void TCameraFinderForm::AddButtonClick() {
  const int row = OfferList->currentRow();
  // Only what a reading offered can be added.
  if (reading_ || row < 0 || static_cast<size_t>(row) >= offers_.size())
    return;
  const onvif::CameraChoice choice = offers_[static_cast<size_t>(row)];
  add_(choice.url, choice.list_name);
  accept();
}

void TCameraFinderForm::ForgetOffers() {
  offers_.clear();
  OfferList->clear();
  UpdateButtons();
}

QString TCameraFinderForm::TextOf(const onvif::FinderError& error) const {
  switch (error.kind) {
    case onvif::FinderFailure::kNothingAnswered:
      return Text("FinderNothingAnswered");
    case onvif::FinderFailure::kUnreachable:
      return Text("FinderUnreachable");
    case onvif::FinderFailure::kCredentialsRefused:
      return Text("FinderCredentialsRefused");
    case onvif::FinderFailure::kClockOff:
      return Text("FinderClockOff").replace("%1", HoursMinutesSeconds(error.clock_offset));
    case onvif::FinderFailure::kNotOnvif:
      return Text("FinderNotOnvif");
  }
  return Text("FinderUnreachable");
}

void TCameraFinderForm::ShowFailure(const std::optional<onvif::FinderError>& error) {
  if (!error) {
    ShowFailureText({});
    return;
  }
  kLog.Info(TextOf(*error).toStdString(), " (", error->detail, ")");
  ShowFailureText(TextOf(*error));
}

void TCameraFinderForm::ShowFailureText(const QString& text) {
  FailureLabel->setText(text);
  FailureLabel->setVisible(!text.isEmpty());
}

QString TCameraFinderForm::FailureText() const {
  return FailureLabel->isHidden() ? QString() : FailureLabel->text();
}

void TCameraFinderForm::SetProbing(bool on) {
  probing_ = on;
  ShowBusy();
}

void TCameraFinderForm::SetReading(bool on) {
  reading_ = on;
  ShowBusy();
}

void TCameraFinderForm::ShowBusy() {
  const bool busy = probing_ || reading_;
  BusyBar->setVisible(busy);
  BusyLabel->setVisible(busy);
  if (busy)
    FitToText(BusyLabel, Text(probing_ ? "FinderSearching" : "FinderReading"), kListRight);
  UpdateButtons();
}

void TCameraFinderForm::UpdateButtons() {
  SearchAgainButton->setEnabled(!reading_);
  LookUpButton->setEnabled(!AddressEdit->text().trimmed().isEmpty());
  // What is read is the camera chosen with the name and password given:
  // none of them changes while the reading runs.
  CameraList->setEnabled(!reading_);
  UserEdit->setEnabled(!reading_);
  PasswordEdit->setEnabled(!reading_);
  ConnectButton->setEnabled(!reading_ && CameraList->currentItem() != nullptr);
  AddButton->setEnabled(!reading_ && OfferList->currentRow() >= 0 &&
                        static_cast<size_t>(OfferList->currentRow()) < offers_.size());
}

}  // namespace orvika
