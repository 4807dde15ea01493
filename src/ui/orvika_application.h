#pragma once
// The application object. Handlers catch their own errors through Guarded;
// notify() is only the backstop for an exception that still reaches Qt.

#include <QApplication>

namespace orvika {

class OrvikaApplication : public QApplication {
 public:
  OrvikaApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace orvika
