#pragma once
// A label that acts as a link: hand cursor, and a callback on click.

#include <QLabel>
#include <functional>

namespace orvika {

class LinkLabel : public QLabel {
 public:
  LinkLabel(const QString& text, QWidget* parent, std::function<void()> onClick);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void()> on_click_;
};

}  // namespace orvika
