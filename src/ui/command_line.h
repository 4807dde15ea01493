#pragma once
// The command line: --help and --version, nothing else. Any other argument
// is ignored, as the program always has, so a launcher's or Qt's own
// arguments never stop it.

#include <QString>
#include <QStringList>
#include <optional>

namespace orvika {

enum class CommandLineRequest { kRun, kHelp, kVersion };

// What the arguments (program name first) ask for.
CommandLineRequest ParseCommandLine(const QStringList& arguments);

// The --version line: name and version.
QString VersionText();

// Answers --help and --version on stdout and returns the exit code;
// std::nullopt when the program should run. Call it before the application
// object exists: the answers need no display.
std::optional<int> HandleCommandLine(int argc, char** argv);

}  // namespace orvika
