#include "platform/qt_log.h"

#include <QString>
#include <QtGlobal>
#include <cstring>
#include <string>

#include "core/log.h"

namespace orvika {
namespace {

log::Level LevelOf(QtMsgType type) {
  switch (type) {
    case QtDebugMsg:
      return log::Level::kDebug;
    case QtInfoMsg:
      return log::Level::kInfo;
    case QtWarningMsg:
      return log::Level::kWarn;
    case QtCriticalMsg:
    case QtFatalMsg:
      break;
  }
  return log::Level::kError;
}

void WriteQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  const log::Level level = LevelOf(type);
  // A fatal message is the reason the program is about to end (Qt aborts
  // after this returns): it is written whatever the threshold.
  if (type != QtFatalMsg && !log::Enabled(level))
    return;
  // Qt's categories ("qt.qpa.xcb") say where a message comes from; its
  // default category says nothing beyond "Qt".
  const char* category = context.category;
  const bool named = category && *category && std::strcmp(category, "default") != 0;
  const QByteArray utf8 = text.toUtf8();
  log::Write(level, named ? category : "qt", std::string_view(utf8.constData(), utf8.size()));
}

}  // namespace

void RouteQtMessagesToLog() {
  qInstallMessageHandler(WriteQtMessage);
}

}  // namespace orvika
