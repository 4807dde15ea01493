#pragma once
// The options dialog: starting with the desktop session on its first page,
// the snapshot server's switch, port and image name on its second. Every
// change applies at once; the dialog is closed with its close button.

#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QTabWidget;

namespace orvika {

class Autostart;
class LinkLabel;
class TMainForm;

class TConfigForm : public QDialog {
  Q_OBJECT

 public:
  // autostart: where the autostart entry lives (tests use a temporary one).
  TConfigForm(TMainForm& owner, const Autostart& autostart);

  void Localize();
  void AutostartShow();
  void AutostartCBXClick();
  void BroadcastingTabSheetShow();
  void BrcCheckBoxClick();
  void PortEditChange();
  void ImageNameEditChange();
  void ShowURL();
  void URLLabelClick();
  // The live stream's address beside the snapshot's, opened the same way.
  void StreamURLLabelClick();

  QTabWidget* PageControl;
  QWidget* MainTabSheet;
  QCheckBox* AutostartCBX;
  QWidget* BroadcastingTabSheet;
  QCheckBox* BrcCheckBox;
  QLabel* PortLabel;
  QLineEdit* PortEdit;
  QLabel* ImageNameLabel;
  QLineEdit* ImageNameEdit;
  QLabel* Label1;
  QLineEdit* URLEdit;
  LinkLabel* URLLabel;
  QLabel* StreamLabel;
  LinkLabel* StreamURLLabel;  // empty and hidden when the name leaves no stream
  // The addresses other tools are set up with; hidden with no image name.
  QLabel* ToolURLsLabel;
  QLabel* ToolURLsText;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildMainPage();
  void BuildBroadcastingPage();

  TMainForm& owner_;
  const Autostart& autostart_;
  QString stream_url_;  // the live stream's address, empty when there is none
};

}  // namespace orvika
