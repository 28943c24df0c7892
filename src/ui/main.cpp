// quorvel: the programming station's window.
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "ui/file_dialogs.h"
#include "ui/main_window.h"
#include "ui/operator_window.h"
#include "ui/screenshots.h"
#include "ui/window_options.h"

int main(int argc, char** argv) {
  // Everything that needs no window is settled before Qt starts: help,
  // version and wrong options answer on any console, and a missing display
  // is said in one line instead of Qt's abort.
  const std::vector<std::string> all(argv + 1, argv + argc);
  const std::vector<std::string> args = quorvel::ui::WithoutQtOptions(all);
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h" || arg == "-?") {
      std::fputs(quorvel::ui::WindowHelp().c_str(), stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("quorvel %s\n", QUORVEL_VERSION);
      return 0;
    }
  }
  quorvel::ui::WindowOptions options;
  std::string error;
  if (!quorvel::ui::ParseWindowOptions(args, options, error)) {
    std::fprintf(stderr, "quorvel: %s\n%s", error.c_str(), quorvel::ui::WindowUsage());
    return 2;
  }
  if (const std::string missing = quorvel::ui::MissingDisplay(all); !missing.empty()) {
    std::fprintf(stderr,
                 "quorvel: %s; the window needs one. Start it under xvfb-run, or run the commands without a window: "
                 "quorvel-cli --simulate --chip ATmega8 signature ('quorvel-cli help' lists them)\n",
                 missing.c_str());
    return 1;
  }
  quorvel::ui::PreferPortalFileDialogs();
  QApplication app(argc, argv);  // takes Qt's own options out of argv
  QApplication::setApplicationName("quorvel");
  // The installed desktop entry and icon (their name is the application's id).
  QApplication::setDesktopFileName("org.quorvel.Quorvel");
  QApplication::setWindowIcon(QIcon::fromTheme("org.quorvel.Quorvel"));
  quorvel::ui::TProgram window(options);
  if (!window.Start(error)) {
    std::fprintf(stderr, "quorvel: %s\n", error.c_str());
    return 1;
  }
  if (!options.operatorProject.empty()) {
    // The station window stays hidden behind the operator's.
    quorvel::ui::OperatorWindow operatorWindow(window, QString::fromStdString(options.operatorProject));
    QString refusal;
    if (!operatorWindow.Open(refusal)) std::fprintf(stderr, "quorvel: %s\n", refusal.toLocal8Bit().constData());
    operatorWindow.show();
    return app.exec();
  }
  window.show();
  if (!options.screenshots.empty()) {
    int status = 0;
    QTimer::singleShot(200, &window, [&] {
      status = quorvel::ui::WriteScreenshots(window, QString::fromStdString(options.screenshots));
      QApplication::quit();
    });
    const int loop = app.exec();
    return status ? status : loop;
  }
  return app.exec();
}
