// The log: which levels pass, the line it writes, and that a failure the
// program otherwise drops leaves exactly one line.

#include "core/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "core/named_thread.h"
#include "core/profile.h"
#include "stderr_capture.h"
#include "temp_dir.h"

namespace orvika {
namespace {

using log::Level;
using test::StderrCapture;

// Puts the threshold back after a test that changes it.
class LogTest : public ::testing::Test {
 protected:
  // The threshold is shared by the whole process, so a level left behind would change what later
  // tests capture. GoogleTest calls this even after a fatal assertion.
  void TearDown() override { log::SetThreshold(saved_); }
  // Initialised while the fixture is built, before the test body can change the threshold.
  const Level saved_ = log::Threshold();
};

// ParseLevel reports an unknown name as nullopt, and LevelFromEnvironment turns that into the warn
// level. Apart from case the match is exact, so "warning" and " info" are both unknown.
TEST(LogLevel, ParsesTheNamesOfOrvikaLog) {
  const struct {
    const char* value;  // null: the variable is unset
    std::optional<Level> parsed;
    Level threshold;
  } cases[] = {
      {"debug", Level::kDebug, Level::kDebug},
      {"info", Level::kInfo, Level::kInfo},
      {"warn", Level::kWarn, Level::kWarn},
      {"error", Level::kError, Level::kError},
      {"off", Level::kOff, Level::kOff},
      {"DEBUG", Level::kDebug, Level::kDebug},  // case does not matter
      {"Off", Level::kOff, Level::kOff},
      {"", std::nullopt, Level::kWarn},  // unknown values leave the default
      {"warning", std::nullopt, Level::kWarn},
      {" info", std::nullopt, Level::kWarn},
      {"3", std::nullopt, Level::kWarn},
      {nullptr, std::nullopt, Level::kWarn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      EXPECT_EQ(log::ParseLevel(c.value), c.parsed);
    }
    EXPECT_EQ(log::LevelFromEnvironment(c.value), c.threshold);
  }
}

// Each level writes its own letter, from most to least severe, so the letters that arrive spell
// out what passed: at kWarn, "ew".
TEST_F(LogTest, ThresholdLetsThroughItsLevelAndThoseAbove) {
  const log::Channel channel("levels");
  const struct {
    Level threshold;
    const char* written;  // first letters of the levels that get through
  } cases[] = {
      {Level::kOff, ""},     {Level::kError, "e"},    {Level::kWarn, "ew"},
      {Level::kInfo, "ewi"}, {Level::kDebug, "ewid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "threshold " << static_cast<int>(c.threshold));
    log::SetThreshold(c.threshold);
    // Created anew in each round, so lines from the previous threshold are not counted again.
    StderrCapture capture;
    channel.Error("e");
    channel.Warn("w");
    channel.Info("i");
    channel.Debug("d");
    std::string got;
    // The message is a single letter at the end of the line, so the last character identifies the
    // level.
    for (const std::string& line : capture.LinesWith("orvika[levels] "))
      got += line.back();
    EXPECT_EQ(got, c.written);
  }
}

// The pieces of a message, numbers included, are joined without separators. Each control character
// becomes one blank, so "\r\t" leaves two. Joining the thread before reading the capture makes
// sure both lines have been written.
TEST_F(LogTest, WritesOneWholeLineWithTheSubsystemLevelAndThread) {
  log::SetThreshold(Level::kInfo);
  StderrCapture capture;
  const log::Channel channel("poller");
  StartThread("poller", [&] {
    channel.Warn("camera ", std::string("cam1"), ": HTTP status ", 404);
    channel.Info("two\nlines\r\tin one");  // control characters cannot split a line
  }).join();
  EXPECT_EQ(capture.Text(),
            "orvika[poller] warn (poller): camera cam1: HTTP status 404\n"
            "orvika[poller] info (poller): two lines  in one\n");
}

// This thread bypasses StartThread, so its name has to come from the system. The name is 8 bytes
// long, within the 15 that Linux allows, and its line break turns into a blank in the output.
TEST_F(LogTest, NamesThreadsWeDidNotStartByTheirKernelName) {
  log::SetThreshold(Level::kWarn);
  const log::Channel channel("bus");
  StderrCapture capture;
  std::thread([&] {
    // As GStreamer names its streaming threads; a line break cannot get in.
    pthread_setname_np(pthread_self(), "src:\nsrc");
    channel.Warn("state");
  }).join();
  EXPECT_EQ(capture.Text(), "orvika[bus] warn (src: src): state\n");
}

// Eight threads write 200 lines each. The thread number is a single digit, so intact lines all
// have the same length, and a spliced or torn line shows up by its count, start or size.
TEST_F(LogTest, LinesOfManyThreadsNeverMix) {
  log::SetThreshold(Level::kWarn);
  const log::Channel channel("threads");
  const std::string payload(300, 'x');
  StderrCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The number t is copied because the loop variable changes while the threads run. The channel
    // and payload can be shared by reference, as they outlive the joins below.
    threads.push_back(StartThread("writer", [&, t] {
      for (int i = 0; i < 200; ++i)
        channel.Warn("thread ", t, " ", payload);
    }));
  }
  for (std::thread& thread : threads)
    thread.join();
  const std::vector<std::string> lines = capture.LinesWith("orvika[threads]");
  ASSERT_EQ(lines.size(), 8u * 200u);
  for (const std::string& line : lines) {
    ASSERT_EQ(line.rfind("orvika[threads] warn (writer): thread ", 0), 0u) << line;
    ASSERT_EQ(line.size(), std::string("orvika[threads] warn (writer): thread 0 ").size() + 300)
        << line;
  }
}

// The seven reports leave three lines: down, up, down. After Reset the last report is forgotten,
// so the same "down" is written once more and makes a fourth.
TEST_F(LogTest, ChangeLogWritesEachChangeOnce) {
  log::SetThreshold(Level::kWarn);
  const log::Channel channel("change");
  log::ChangeLog changes(channel);
  StderrCapture capture;
  for (const char* report : {"down", "down", "down", "up", "up", "down", "down"})
    changes.Report(Level::kWarn, report);
  changes.Reset();
  changes.Report(Level::kWarn, "down");
  // The test runs on a thread it did not name, so the expected name is asked for rather than
  // spelled out.
  const std::string head = "orvika[change] warn (" + ThisThreadName() + "): ";
  EXPECT_EQ(capture.Text(), head + "down\n" + head + "up\n" + head + "down\n" + head + "down\n");
}

// DeleteKey does not throw when the write is refused, so this line is the only sign of the
// failure. The second call finds no such key and never gets as far as writing, hence its silence
// on the same locked file.
TEST_F(LogTest, AFailedKeyDeletionLeavesOneLine) {
  log::SetThreshold(Level::kWarn);
  test::TempDir dir;
  const std::filesystem::path file = dir / "locked.ini";
  test::WriteFile(file, "[Main]\nWidth=1\nHeight=2\n");
  ::chmod(file.c_str(), 0444);  // refused by the writer, for root too
  StderrCapture capture;
  Profile(file).DeleteKey("Main", "Width");
  Profile(file).DeleteKey("Main", "Absent");  // nothing to write: nothing to say
  // The prefix stops before the subsystem name, so an extra line from another channel would be
  // counted too.
  const std::vector<std::string> lines = capture.LinesWith("orvika[");
  // Must be fatal, because the next check reads lines[0].
  ASSERT_EQ(lines.size(), 1u) << capture.Text();
  EXPECT_EQ(lines[0], "orvika[profile] warn (" + ThisThreadName() +
                          "): cannot delete [Main] Width: unable to write to " + file.string());
}

}  // namespace
}  // namespace orvika
