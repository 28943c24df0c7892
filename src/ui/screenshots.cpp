#include "ui/screenshots.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <cstdio>

#include "core/serial_calib.h"
#include "ui/buffer_page.h"
#include "ui/chip_picture.h"
#include "ui/fuse_dialog.h"
#include "ui/gang_page.h"
#include "ui/main_window.h"

namespace quorvel::ui {
namespace {

QWidget* ShowPage(TProgram& window, int index) {
  window.Pages()->setCurrentIndex(index);
  return &window;
}

// The fuse and lock dialog with everything enabled, on one of its pages.
QWidget* ShowFuseDialog(TProgram& window, int page) {
  TForm2* dialog = window.FuseDialog();
  dialog->Prepare(FuseDialogMode::All);
  dialog->Pages()->setCurrentIndex(page);
  dialog->show();
  return dialog;
}

void CloseFuseDialog(TProgram& window, QWidget*) {
  window.FuseDialog()->close();
  window.FuseDialog()->Pages()->setCurrentIndex(0);
}

// The PROGRAM page after three devices of a production run with serial
// numbers: the production panel's counters and the log of the runs.
QWidget* ShowProduction(TProgram& window) {
  window.Pages()->setCurrentIndex(0);
  if (!window.HasStation() || window.Busy()) return &window;
  SetSerial(window.Context(), 0x40, BufferTab::Flash, "1000", false);
  window.RefreshBufferLabels();
  for (int device = 0; device < 3; ++device) {
    QEventLoop wait;
    QObject::connect(&window, &TProgram::OperationFinished, &wait, &QEventLoop::quit);
    if (!window.StartCommand(chipdb::CommandId::Auto)) break;
    wait.exec();
  }
  return &window;
}

// The Gang page after one Auto on every programmer attached.
QWidget* ShowGang(TProgram& window) {
  auto* page = window.findChild<GangPage*>("GangPage");
  if (!page) return &window;
  window.Pages()->setCurrentWidget(page);
  page->FindProgrammers();
  QEventLoop wait;
  QObject::connect(page, &GangPage::GangFinished, &wait, &QEventLoop::quit);
  if (page->AutoOnAll()) wait.exec();
  return &window;
}

}  // namespace

std::vector<Shot> Shots() {
  return {
      {"program", [](TProgram& w) { return ShowPage(w, 0); }, {}},
      {"buffer", ShowBufferShot, EndBufferShot},
      {"checkio", [](TProgram& w) { return ShowPage(w, 2); }, {}},
      {"config", [](TProgram& w) { return ShowPage(w, 3); }, {}},
      {"chip-picture",
       [](TProgram& w) -> QWidget* {
         ToggleChipPicture(w, *w.ChipPicture());
         return w.ChipPicture();
       },
       [](TProgram& w, QWidget*) { w.ChipPicture()->close(); }},
      {"fuse-bits", [](TProgram& w) { return ShowFuseDialog(w, 0); }, CloseFuseDialog},
      {"fuse-navigation", [](TProgram& w) { return ShowFuseDialog(w, 1); }, CloseFuseDialog},
      {"readme", [](TProgram& w) { return ShowPage(w, 4); }, {}},
      // Last: they program the simulated chips.
      {"production", ShowProduction, {}},
      {"gang", ShowGang, {}},
  };
}

int WriteScreenshots(TProgram& window, const QString& dir) {
  QDir().mkpath(dir);
  // One size for every picture of the window, whatever the captions' font needs.
  window.showNormal();
  // Wide enough that no page needs its horizontal scroll bar.
  int width = 920;
  window.resize(width, 660);
  for (int page = 0; page < window.Pages()->count() && width < 1260; ++page) {
    window.Pages()->setCurrentIndex(page);
    QApplication::processEvents();
    QWidget* shown = window.Pages()->widget(page);
    QList<QScrollArea*> areas = shown->findChildren<QScrollArea*>();
    if (auto* own = qobject_cast<QScrollArea*>(shown)) areas.prepend(own);
    for (QScrollArea* area : areas) {
      while (area->horizontalScrollBar()->maximum() > 0 && width < 1260) {
        width += 20;
        window.resize(width, 660);
        QApplication::processEvents();
      }
    }
  }
  window.Pages()->setCurrentIndex(0);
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
