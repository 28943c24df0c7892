// quorvel: the programming station's window.
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "ui/main_window.h"
#include "ui/screenshots.h"
#include "ui/window_options.h"

int main(int argc, char** argv) {
  // Help and version need no display (a console, the man page's build).
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(quorvel::ui::WindowUsage(), stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("quorvel %s\n", QUORVEL_VERSION);
      return 0;
    }
  }
  QApplication app(argc, argv);  // takes Qt's own options out of argv
  QApplication::setApplicationName("quorvel");
  // The installed desktop entry and icon (their name is the application's id).
  QApplication::setDesktopFileName("org.quorvel.Quorvel");
  QApplication::setWindowIcon(QIcon::fromTheme("org.quorvel.Quorvel"));
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  quorvel::ui::WindowOptions options;
  std::string error;
  if (!quorvel::ui::ParseWindowOptions(args, options, error)) {
    std::fprintf(stderr, "quorvel: %s\n%s", error.c_str(), quorvel::ui::WindowUsage());
    return 2;
  }
  quorvel::ui::TProgram window(options);
  if (!window.Start(error)) {
    std::fprintf(stderr, "quorvel: %s\n", error.c_str());
    return 1;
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
