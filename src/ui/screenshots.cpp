#include "ui/screenshots.h"

#include <QApplication>
#include <QDir>
#include <QTabWidget>
#include <cstdio>

#include "ui/main_window.h"

namespace quorvel::ui {
namespace {

QWidget* ShowPage(TProgram& window, int index) {
  window.Pages()->setCurrentIndex(index);
  return &window;
}

}  // namespace

std::vector<Shot> Shots() {
  return {
      {"program", [](TProgram& w) { return ShowPage(w, 0); }, {}},
      {"config", [](TProgram& w) { return ShowPage(w, 3); }, {}},
  };
}

int WriteScreenshots(TProgram& window, const QString& dir) {
  QDir().mkpath(dir);
  // One size for every picture of the window, whatever the captions' font needs.
  window.showNormal();
  window.resize(900, 660);
  const char* lang = window.Chinese() ? "zh" : "en";
  for (const Shot& shot : Shots()) {
    QWidget* widget = shot.show(window);
    QApplication::processEvents();
    const QString path = QString("%1/%2-%3.png").arg(dir, shot.name, lang);
    const bool saved = widget && widget->grab().save(path);
    if (shot.done) shot.done(window, widget);
    QApplication::processEvents();
    if (!saved) {
      std::fprintf(stderr, "quorvel: cannot write %s\n", path.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}

}  // namespace quorvel::ui
