#include "ui/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

#include "orvika_version.h"

namespace orvika {
namespace {

struct Parser {
  QCommandLineParser parser;
  QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                          QStringLiteral("Displays this help and exits.")};
  QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                             QStringLiteral("Displays the name and version and exits.")};

  Parser() {
    parser.setApplicationDescription(
        QStringLiteral("An always-on-top panel showing a network camera's snapshot or a "
                       "webcam. Other arguments are ignored."));
    // Qt's own single-dash options (-reverse, -style) must not read as a run
    // of short options: "-reverse" would hold -v.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(help);
    parser.addOption(version);
  }
};

void Print(const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), stdout);
  std::fflush(stdout);
}

}  // namespace

CommandLineRequest ParseCommandLine(const QStringList& arguments) {
  Parser p;
  // parse() fails on an unknown option but still records the known ones;
  // unknown ones are ignored on purpose.
  p.parser.parse(arguments);
  if (p.parser.isSet(p.help))
    return CommandLineRequest::kHelp;
  if (p.parser.isSet(p.version))
    return CommandLineRequest::kVersion;
  return CommandLineRequest::kRun;
}

QString VersionText() {
  return QStringLiteral(ORVIKA_NAME " " ORVIKA_VERSION "\n");
}

std::optional<int> HandleCommandLine(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i)
    arguments << QString::fromLocal8Bit(argv[i]);
  const CommandLineRequest request = ParseCommandLine(arguments);
  if (request == CommandLineRequest::kRun)
    return std::nullopt;
  if (request == CommandLineRequest::kVersion) {
    Print(VersionText());
    return 0;
  }
  // The help text names the program from the application object's
  // arguments; a core application needs no display.
  QCoreApplication app(argc, argv);
  Parser p;
  Print(p.parser.helpText());
  return 0;
}

}  // namespace orvika
