#pragma once
// One running copy per settings file. The first copy listens on a local
// socket named after the file, in the user's runtime folder; a later copy
// asks it to show its window and ends, before it reads the settings or takes
// the snapshot server's port, so two copies never fight over either.

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/local_socket.h"

class QSocketNotifier;

namespace orvika {

class SingleInstance : public QObject {
 public:
  // settings: the settings file this copy would use.
  explicit SingleInstance(const std::filesystem::path& settings, QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when no other copy runs for the settings file: this one then
  // answers later copies. False when one runs: it has been asked to show
  // itself. A socket left behind by a copy that crashed is replaced.
  bool Claim();
  // Runs on this thread whenever a later copy asks to be shown.
  void OnShowRequested(std::function<void()> handler) { on_show_ = std::move(handler); }

  // The socket's path for a settings file: a hash of its full path.
  static QString SocketPath(const std::filesystem::path& settings);

 private:
  bool AskRunningCopy();
  void Accept();

  QString path_;
  std::string socket_file_;  // path_ as the file system spells it
  LocalListener listener_;
  std::unique_ptr<QSocketNotifier> accepting_;  // goes before the listener closes
  std::function<void()> on_show_;
};

}  // namespace orvika
