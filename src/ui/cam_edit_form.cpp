#include "ui/cam_edit_form.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRect>

#include "core/camera_url.h"
#include "core/list_index.h"
#include "ui/dialog_look.h"
#include "ui/error_box.h"
#include "ui/outer_size.h"

namespace orvika {
namespace {
// Where OK sits; beside the slash hint's form while that is shown.
constexpr QRect kOkPlace(186, 88, 75, 25);
constexpr QRect kOkBesideForm(350, 88, 75, 25);
constexpr int kHintRight = 447;  // where the slash hint's line ends
}  // namespace

TCamEditForm::TCamEditForm(QWidget* owner, const Language& lang)
    : QDialog(owner, kSizeableDialog), lang_(lang) {
  ApplyDialogLook(this);
  setAttribute(Qt::WA_DeleteOnClose, false);

  URLLabel = new QLabel(this);
  URLLabel->setGeometry(16, 26, 68, 13);
  NameLabel = new QLabel(this);
  NameLabel->setGeometry(8, 48, 79, 13);
  URLEdit = new QLineEdit(this);
  URLEdit->setGeometry(96, 19, 329, 21);
  URLEdit->setMaxLength(32767);  // as long as Qt allows
  NameEdit = new QLineEdit(this);
  NameEdit->setGeometry(96, 43, 329, 21);
  NameEdit->setMaxLength(32767);
  OkButton = new QPushButton(QString::fromUtf8("Ок"), this);
  OkButton->setGeometry(kOkPlace);
  // Neither Enter nor Escape ends the dialog: only OK or the close button.
  OkButton->setAutoDefault(false);
  OkButton->setDefault(false);
  SlashHintLabel = new QLabel(this);
  SlashHintLabel->setGeometry(8, 68, 439, 16);
  SlashHintLabel->hide();
  SlashFormEdit = new QLineEdit(this);
  SlashFormEdit->setGeometry(8, 90, 334, 21);
  SlashFormEdit->setReadOnly(true);
  SlashFormEdit->hide();
  setTabOrder(URLEdit, NameEdit);
  setTabOrder(NameEdit, OkButton);
  connect(URLEdit, &QLineEdit::textChanged, this, [this] { URLEditChange(); });
  connect(OkButton, &QPushButton::clicked, this,
          [this] { Guarded(this, [this] { OkButtonClick(); }); });

  SetOuterSize(this, QSize(455, 157));
  move(473, 246);
  FormCreate();
}

QString TCamEditForm::Text(std::string_view key) const {
  return QString::fromStdString(lang_.LangStr(key));
}

void TCamEditForm::FormCreate() {
  FCamIndex = -1;
  // Each label as wide as its text; an edit box it reaches into starts after it.
  FitToText(URLLabel, Text("CamURL"), RoomBefore(*URLEdit));
  YieldTo(*URLLabel, URLEdit);
  FitToText(NameLabel, Text("CamName"), RoomBefore(*NameEdit));
  YieldTo(*NameLabel, NameEdit);
  setWindowTitle(Text("CamEdit"));
  FitToText(SlashHintLabel, Text("CamPasswordSlash"), kHintRight);
}

void TCamEditForm::URLEditChange() {
  const std::optional<std::string> form = SlashEscapedForm(URLEdit->text().toStdString());
  SlashFormEdit->setText(form ? QString::fromStdString(*form) : QString());
  SlashHintLabel->setVisible(form.has_value());
  SlashFormEdit->setVisible(form.has_value());
  OkButton->setGeometry(form ? kOkBesideForm : kOkPlace);
}

void TCamEditForm::LoadCam(int32_t index, const CamList& cams) {
  CheckListIndex(index, cams.Count());
  FCamIndex = index;
  URLEdit->setText(QString::fromStdString(cams.CamURLs()[static_cast<size_t>(index)]));
  NameEdit->setText(QString::fromStdString(cams.CamNames()[static_cast<size_t>(index)]));
}

void TCamEditForm::OkButtonClick() {
  if (URLEdit->text().isEmpty())
    return;
  // The owner stores them: a new camera, or camera FCamIndex.
  url_ = URLEdit->text().toStdString();
  name_ = NameEdit->text().toStdString();
  accept();
}

void TCamEditForm::keyPressEvent(QKeyEvent* event) {
  // QDialog would reject on Escape and click a default button on Enter.
  switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      event->accept();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

}  // namespace orvika
