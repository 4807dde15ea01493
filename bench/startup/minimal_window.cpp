// The peer of the start-up bench: the least a Qt 6 program needs for a panel
// like ours, a frameless window kept on top that paints itself once.

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

namespace {

class Panel : public QWidget {
 public:
  Panel() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().button());
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Panel panel;
  panel.resize(640, 360);
  panel.show();
  return app.exec();
}
