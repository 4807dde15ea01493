#include "ui/events_flowing.h"

#include <QEventLoop>
#include <QMetaObject>
#include <exception>
#include <thread>

#include "core/named_thread.h"

namespace orvika {

void RunWhileEventsFlow(const std::function<void()>& work) {
  QEventLoop loop;
  std::exception_ptr error;
  std::thread worker = StartThread("stop-wait", [&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    // Queued: it runs inside exec() even when the work ends before exec begins.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  // exec() also returns early when the application quits; the wait is still
  // owed, then on this thread.
  worker.join();
  if (error)
    std::rethrow_exception(error);
}

}  // namespace orvika
