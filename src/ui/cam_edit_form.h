#pragma once
// The camera editor: a small modal window with the snapshot URL and the
// display name of one camera, accepted on OK exactly as typed. A URL whose password seems to hold a
// slash, which cannot be told apart from the path, gets a line saying so and the form to type.

#include <QDialog>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/cam_list.h"
#include "core/lang.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace orvika {

class TCamEditForm : public QDialog {
  Q_OBJECT

 public:
  // lang: the texts' language, read while the dialog is made.
  TCamEditForm(QWidget* owner, const Language& lang);

  // Edit camera index of cams instead of adding a new one; throws the
  // list's index error when it names none.
  void LoadCam(int32_t index, const CamList& cams);
  void OkButtonClick();

  // The camera edited, -1 for a new one.
  int32_t CamIndex() const { return FCamIndex; }
  // What OK accepted.
  const std::string& Url() const { return url_; }
  const std::string& Name() const { return name_; }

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
  QString Text(std::string_view key) const;

  const Language& lang_;
  int32_t FCamIndex = -1;
  std::string url_;
  std::string name_;
};

}  // namespace orvika
