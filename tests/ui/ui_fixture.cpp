/*
 * Gives each test a private temporary folder in which every fixture file is called "orvika" plus
 * an extension, and builds the form on that same base path. Error boxes and opened file or http
 * links are diverted into members the test can inspect. Files a form should find at creation have
 * to be written between SetUp() and Start().
 */
#include "ui_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QThread>
#include <fstream>
#include <random>
#include <sstream>

#include "ui/error_box.h"

namespace orvika::test {

void MainFormTest::SetUp() {
  std::random_device rd;
  dir_ = std::filesystem::temp_directory_path() / ("orvika-ui-" + std::to_string(rd()));
  std::filesystem::create_directories(dir_);
  SetErrorBoxSink([this](const QString& message) { errors_.push_back(message); });
  QDesktopServices::setUrlHandler("file", &urls_, "open");
  QDesktopServices::setUrlHandler("http", &urls_, "open");
}

void MainFormTest::TearDown() {
  // The form goes first, while the error sink and URL handlers still point at live recorders.
  form_.reset();
  QDesktopServices::unsetUrlHandler("file");
  QDesktopServices::unsetUrlHandler("http");
  SetErrorBoxSink({});
  std::error_code ec;
  // Restores owner access in case a test took it away, since remove_all() could not empty the
  // folder otherwise. Both calls take ec, so a failed cleanup does not throw.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir_, ec);
}

std::filesystem::path MainFormTest::File(const std::string& ext) const {
  return dir_ / ("orvika" + ext);
}

void MainFormTest::WriteFile(const std::string& ext, const std::string& text) const {
  std::ofstream(File(ext), std::ios::binary) << text;
}

std::string MainFormTest::ReadFile(const std::string& ext) const {
  std::ifstream in(File(ext), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void MainFormTest::CopyDeliveredLanguageFile() const {
  std::filesystem::copy_file(std::filesystem::path(ORVIKA_DATA_DIR) / "orvika.lng", File(".lng"),
                             std::filesystem::copy_options::overwrite_existing);
}

TMainForm& MainFormTest::Start() {
  form_ = std::make_unique<TMainForm>(dir_ / "orvika");
  return *form_;
}

bool MainFormTest::Close() {
  return form_->close();
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  // The condition is tested before the deadline, so even a zero timeout gets one check.
  while (!done()) {
    if (deadline.hasExpired())
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // processEvents() returns early when nothing is pending, so this keeps the loop from spinning.
    QThread::msleep(2);
  }
  return true;
}

}  // namespace orvika::test
