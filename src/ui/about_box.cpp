#include "ui/about_box.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include "orvika_version.h"
#include "platform/open_url.h"
#include "ui/app_icon.h"
#include "ui/dialog_look.h"
#include "ui/link_label.h"

namespace orvika {
namespace {
constexpr int kPanelRight = 273;  // the panel's width less a margin

// A label at x, y, as wide as its text; it starts after the label to its
// left, if any, when that one reaches into it.
QLabel* AddLabel(QWidget* panel, const QString& text, int x, int y, const QLabel* left = nullptr) {
  auto* label = new QLabel(panel);
  label->setGeometry(x, y, 0, 13);
  if (left)
    YieldTo(*left, label);
  FitToText(label, text, kPanelRight);
  return label;
}

// The page's address as shown: without its scheme.
QString WithoutScheme(const QString& address) {
  const int at = address.indexOf(QStringLiteral("://"));
  return at < 0 ? address : address.mid(at + 3);
}
}  // namespace

TAboutBox::TAboutBox(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint) {
  ApplyDialogLook(this);
  setWindowTitle(QStringLiteral("About"));
  setFixedSize(298, 213);

  Panel1 = new QFrame(this);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setLineWidth(2);
  Panel1->setGeometry(8, 8, 281, 161);

  ProgramIcon = new QLabel(Panel1);
  ProgramIcon->setGeometry(16, 16, 48, 48);
  ProgramIcon->setPixmap(AppIcon().pixmap(48, 48));
  ProgramIcon->setScaledContents(true);

  const QLabel* productName = AddLabel(Panel1, QStringLiteral("Product Name:"), 88, 16);
  Label1 = AddLabel(Panel1, QStringLiteral("Orvika"), 168, 16, productName);
  const QLabel* version = AddLabel(Panel1, QStringLiteral("Version:"), 88, 48);
  Label2 = AddLabel(Panel1, QStringLiteral(ORVIKA_VERSION), 136, 48, version);
  AddLabel(Panel1, QStringLiteral("Licence: MIT (see LICENSE)"), 88, 80);
  Label3 = AddLabel(Panel1, QStringLiteral(ORVIKA_AUTHOR), 120, 104);
  const QLabel* comments = AddLabel(Panel1, QStringLiteral("Web site:"), 32, 128);
  Label4 = new LinkLabel(QString(), Panel1, [this] { Label4Click(); });
  Label4->setGeometry(88, 128, 0, 13);
  QFont link = Label4->font();
  link.setBold(true);
  link.setUnderline(true);
  Label4->setFont(link);
  Label4->setStyleSheet(QStringLiteral("color: blue"));
  YieldTo(*comments, Label4);
  FitToText(Label4, WithoutScheme(QStringLiteral(ORVIKA_HOMEPAGE)), kPanelRight);

  OKButton = new QPushButton(QStringLiteral("OK"), this);
  OKButton->setGeometry(111, 180, 75, 25);
  OKButton->setDefault(true);  // Enter closes the box
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

  CentreOnOwnersScreen(this, owner);
}

void TAboutBox::Label4Click() {
  // No browser is no reason to bother the user; the log says so.
  OpenUrl(QUrl(QStringLiteral(ORVIKA_HOMEPAGE)));
}

void TAboutBox::keyPressEvent(QKeyEvent* event) {
  // There is no cancel button: Escape does not close the box.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace orvika
