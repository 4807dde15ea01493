// The command line: --help and --version are understood, every other
// argument is ignored and the program runs.

#include "ui/command_line.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace orvika::test {
namespace {

struct CommandLineCase {
  QStringList arguments;  // after the program's name
  CommandLineRequest expected;
};

TEST(CommandLine, OptionsAreUnderstoodAndOtherArgumentsIgnored) {
  using R = CommandLineRequest;
  const CommandLineCase cases[] = {
      {{}, R::kRun},
      {{"--help"}, R::kHelp},
      {{"-h"}, R::kHelp},
      {{"--version"}, R::kVersion},
      {{"-v"}, R::kVersion},
      {{"--help", "--version"}, R::kHelp},
      // Unknown options and plain words never stop the program, nor hide a
      // known option beside them.
      {{"--no-such-option"}, R::kRun},
      {{"http://192.168.1.20/snapshot.jpg", "-x", "--"}, R::kRun},
      {{"--no-such-option", "--version"}, R::kVersion},
      {{"stray", "-h"}, R::kHelp},
      // Qt's own single-dash options are words, not runs of letters:
      // "-reverse" holds a "v", "-stylesheet" an "h".
      {{"-reverse"}, R::kRun},
      {{"-stylesheet", "x.qss"}, R::kRun},
      {{"-platform", "offscreen"}, R::kRun},
      // After "--" everything is a plain argument.
      {{"--", "--version"}, R::kRun},
  };
  for (const auto& c : cases) {
    QStringList arguments{QStringLiteral("orvika")};
    arguments += c.arguments;
    EXPECT_EQ(ParseCommandLine(arguments), c.expected) << arguments.join(' ').toStdString();
  }
}

TEST(CommandLine, VersionNamesTheProgramAndItsVersion) {
  EXPECT_EQ(VersionText(), QStringLiteral("Orvika 1.2\n"));
}

}  // namespace
}  // namespace orvika::test
