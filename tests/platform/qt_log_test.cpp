// Qt's messages take our log's way: its line format, its threshold.

#include "platform/qt_log.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <string>

#include "core/log.h"
#include "core/named_thread.h"
#include "stderr_capture.h"

namespace orvika {
namespace {

// The category's name appears in the brackets of the log line; messages logged without a category
// appear as "qt".
Q_LOGGING_CATEGORY(kSocketCategory, "orvika.socket")

class QtLogTest : public ::testing::Test {
 protected:
  void SetUp() override { RouteQtMessagesToLog(); }
  // The handler and the threshold belong to the whole process, so both are put back for the tests
  // that follow; a null handler brings back Qt's own.
  void TearDown() override {
    qInstallMessageHandler(nullptr);
    log::SetThreshold(saved_);
  }
  // Read when the fixture is constructed, before a test body can change the threshold.
  const log::Level saved_ = log::Threshold();
};

TEST_F(QtLogTest, MessagesBecomeLogLinesOfTheirCategoryAndThread) {
  log::SetThreshold(log::Level::kInfo);
  test::StderrCapture capture;
  // The join ensures that all four messages have been logged before the capture is read. The line
  // break in the third becomes a space, keeping it to one line.
  StartThread("single-inst", [] {
    qWarning("Could not lock %s; going on", "/tmp/x.lock");
    qCInfo(kSocketCategory) << "listening";
    qCritical("two\nlines");
    qDebug("below the threshold");
  }).join();
  EXPECT_EQ(capture.Text(),
            "orvika[qt] warn (single-inst): Could not lock /tmp/x.lock; going on\n"
            "orvika[orvika.socket] info (single-inst): listening\n"
            "orvika[qt] error (single-inst): two lines\n");
}

TEST_F(QtLogTest, OrvikaLogSilencesQtToo) {
  for (const log::Level threshold : {log::Level::kError, log::Level::kOff}) {
    log::SetThreshold(threshold);
    test::StderrCapture capture;
    qWarning("platform plugin warning");
    qCWarning(kSocketCategory) << "socket warning";
    EXPECT_EQ(capture.Text(), "");
  }
}

TEST_F(QtLogTest, AFatalMessageIsWrittenEvenWithTheLogOff) {
  log::SetThreshold(log::Level::kOff);
  // The statement runs in a child process, whose stderr is matched against the pattern.
  EXPECT_DEATH(qFatal("no platform plugin"), R"(orvika\[qt\] error \(.*\): no platform plugin)");
}

}  // namespace
}  // namespace orvika
