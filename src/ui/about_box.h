#pragma once
// The about box: name, version, licence, author and the project's page.

#include <QDialog>

class QLabel;
class QPushButton;
class QFrame;

namespace orvika {

class LinkLabel;

class TAboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutBox(QWidget* owner);

  void Label4Click();

  QFrame* Panel1;
  QLabel* ProgramIcon;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  LinkLabel* Label4;
  QPushButton* OKButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace orvika
