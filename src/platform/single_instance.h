#pragma once
// One running copy per settings file. The first copy listens on a local
// socket named after the file, in the user's runtime folder, and on an
// abstract socket named after the user and the file, which a start with
// another runtime folder (another login, a sandbox, none set) sees too. A
// later copy asks it to show its window, handing over the tokens it was
// launched with, and ends, before it reads the settings or takes the
// snapshot server's port, so two copies never fight over either.

#include <QObject>
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/launch_tokens.h"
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
  // itself, with this start's tokens. A socket left behind by a copy that
  // crashed is replaced.
  bool Claim(const LaunchTokens& tokens = {});
  // Runs on this thread whenever a later copy asks to be shown, with the
  // usable tokens it handed over.
  void OnShowRequested(std::function<void(const LaunchTokens&)> handler) {
    on_show_ = std::move(handler);
  }
  // The longest a later copy's connection is kept; one that has asked to be
  // shown by then is shown with what it has sent.
  void SetRequestTimeLimit(std::chrono::milliseconds limit) { request_time_limit_ = limit; }

  // The socket's path for a settings file: a hash of its full path.
  static QString SocketPath(const std::filesystem::path& settings);
  // The abstract socket's name for a settings file ('\0' first): this user
  // and the same hash.
  static std::string SharedName(const std::filesystem::path& settings);

 private:
  bool AskRunningCopy(const std::string& request);
  bool AskAtSharedName(const std::string& request);
  void Watch(LocalListener& listener, std::unique_ptr<QSocketNotifier>& notifier);
  void Accept(LocalListener& listener, QSocketNotifier& notifier);

  QString path_;
  std::string socket_file_;  // path_ as the file system spells it
  std::string shared_name_;
  LocalListener listener_;
  LocalListener shared_listener_;
  // Each goes before its listener closes.
  std::unique_ptr<QSocketNotifier> accepting_;
  std::unique_ptr<QSocketNotifier> shared_accepting_;
  std::chrono::milliseconds request_time_limit_;
  std::function<void(const LaunchTokens&)> on_show_;
};

}  // namespace orvika
