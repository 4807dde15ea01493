#pragma once
// A temporary folder standing for the executable's, with fixture files, plus
// recorders for error boxes and opened web pages.

#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "main_form_probe.h"
#include "ui/main_form.h"

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace orvika::test {

class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened.push_back(url); }
};

class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path File(const std::string& ext) const;  // "<dir>/orvika<ext>"
  void WriteFile(const std::string& ext, const std::string& text) const;
  std::string ReadFile(const std::string& ext) const;
  void CopyDeliveredLanguageFile() const;
  // Runs the creation sequence on the fixture folder.
  TMainForm& Start();
  // Closes the window as Alt+F4 would; false when the close was refused.
  bool Close();

  std::filesystem::path dir_;
  std::unique_ptr<TMainForm> form_;
  QStringList errors_;
  UrlRecorder urls_;
};

// Runs Qt's event loop until done() holds or the generous deadline passes.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000);

}  // namespace orvika::test
