#pragma once
// The camera editor: a small modal window with the snapshot URL and the
// display name of one camera, storing them into the camera list on OK,
// exactly as typed. A URL whose password seems to hold a slash, which cannot
// be told apart from the path, gets a line saying so and the form to type.

#include <QDialog>
#include <cstdint>

class QLabel;
class QLineEdit;
class QPushButton;

namespace orvika {

class TCamEditForm : public QDialog {
  Q_OBJECT

 public:
  explicit TCamEditForm(QWidget* owner);

  // Edit camera index instead of adding a new one.
  void LoadCam(int32_t index);
  void OkButtonClick();

  int32_t CamIndex() const { return FCamIndex; }

  QLabel* URLLabel;
  QLabel* NameLabel;
  QLineEdit* URLEdit;
  QLineEdit* NameEdit;
  QPushButton* OkButton;
  // Shown only while the URL's password seems to hold a slash.
  QLabel* SlashHintLabel;
  QLineEdit* SlashFormEdit;  // the URL with that slash written %2F

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FormCreate();
  void URLEditChange();

  int32_t FCamIndex = -1;
};

}  // namespace orvika
