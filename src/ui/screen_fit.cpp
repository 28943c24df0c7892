#include "ui/screen_fit.h"

#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace quorvel::ui {

void KeepOnScreen(QWidget* window) {
  if (!window || !window->isWindow() || window->isMaximized() || window->isFullScreen()) return;
  const QScreen* screen = window->screen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // The frame's share (title bar, borders) as the window manager drew it;
  // none without one.
  const QSize margins = window->frameGeometry().size() - window->geometry().size();
  const QSize room = (area.size() - margins).expandedTo(window->minimumSize());
  const QSize size = window->size().boundedTo(room);
  if (size != window->size()) window->resize(size);
  const QSize frame = size + margins;
  const QPoint at = window->pos();  // the frame's top left corner
  const int x = std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - frame.width()));
  const int y = std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height()));
  if (QPoint(x, y) != at) window->move(x, y);
}

}  // namespace quorvel::ui
