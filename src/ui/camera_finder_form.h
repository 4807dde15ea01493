#pragma once
// The camera finder: a window beside the panel that lists the cameras
// answering on the network as they answer, reads the one the user picks with
// the user name and password given, and offers its streams and snapshots to
// add to the camera list. The finding and reading are the CameraFinder's, on
// its own thread; this window only shows them.

#include <QDialog>
#include <QElapsedTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/lang.h"
#include "net/onvif/camera_finder.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace orvika {

class TCameraFinderForm : public QDialog {
  Q_OBJECT

 public:
  // Given what the user chose: the URL to list and the name to list it under.
  using AddCam = std::function<void(const std::string& url, const std::string& name)>;

  // Probes at once. lang: the texts' language, read while the window is made.
  TCameraFinderForm(QWidget* owner, const Language& lang, AddCam add);
  ~TCameraFinderForm() override;

  // What the text over the finder says now: a failure, or nothing.
  QString FailureText() const;
  // The text shown for a failure; public for the tests, which compare with it.
  QString TextOf(const onvif::FinderError& error) const;

  void SearchAgainButtonClick();
  void LookUpButtonClick();
  void ConnectButtonClick();
  void AddButtonClick();

  QTreeWidget* CameraList;  // name and model (or the address), and the address
  QPushButton* SearchAgainButton;
  QLabel* BusyLabel;      // what runs now: the search or the reading
  QProgressBar* BusyBar;  // moves while anything runs
  QLabel* AddressLabel;
  QLineEdit* AddressEdit;
  QPushButton* LookUpButton;
  QLabel* UserLabel;
  QLineEdit* UserEdit;
  QLabel* PasswordLabel;
  QLineEdit* PasswordEdit;  // masked
  QPushButton* ConnectButton;
  QLabel* OffersLabel;
  QListWidget* OfferList;  // the chosen camera's streams and snapshots
  QPushButton* AddButton;
  QLabel* FailureLabel;

 private:
  void FormCreate();
  QString Text(std::string_view key) const;
  void StartProbe(const std::optional<std::string>& address);
  // The finder's events, on the UI thread.
  void Found(const onvif::FoundCamera& camera);
  void ProbeDone(const std::optional<onvif::FinderError>& error);
  void ReadDone(const std::variant<onvif::CameraReading, onvif::FinderError>& result);
  void ShowFailure(const std::optional<onvif::FinderError>& error);
  void ShowFailureText(const QString& text);
  // The offers belong to one camera read with one user name and password:
  // any change of those drops them.
  void ForgetOffers();
  void SetProbing(bool on);
  void SetReading(bool on);
  void ShowBusy();
  void UpdateButtons();
  // Runs work on the UI thread later, unless the window is gone by then.
  void Post(std::function<void()> work);

  const Language& lang_;
  AddCam add_;
  QElapsedTimer opened_;  // for the log: how long cameras take to answer
  // A search and a reading run side by side; a new search replaces one
  // that runs, which then reports nothing more.
  bool probing_ = false;
  bool reading_ = false;
  bool looking_up_ = false;  // the search runs for the address typed
  // Counts the searches begun. An event carries the count from when the
  // finder posted it: one posted for a search since replaced is dropped.
  std::atomic<int> probe_generation_{0};
  std::vector<onvif::FoundCamera> found_;    // in CameraList's order
  std::vector<onvif::CameraChoice> offers_;  // in OfferList's order
  // Last: it is stopped and joined first, while everything it posts to is here.
  std::unique_ptr<onvif::CameraFinder> finder_;
};

}  // namespace orvika
