// The peer of the start-up bench: the least a Qt 6 program needs for a panel
// like ours, a frameless window kept on top that paints itself once.
//
//   minimal_window [WIDTHxHEIGHT]   (default 640x360)

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>
#include <cstdio>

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
  int width = 640;
  int height = 360;
  if (argc > 1 && std::sscanf(argv[1], "%dx%d", &width, &height) != 2) {
    std::fprintf(stderr, "usage: minimal_window [WIDTHxHEIGHT]\n");
    return 2;
  }
  Panel panel;
  panel.resize(width, height);
  panel.show();
  return app.exec();
}
