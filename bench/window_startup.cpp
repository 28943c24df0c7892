// The window's speed on the offscreen platform:
//  - from process start to the window shown with the catalogue loaded and the
//    chip selected: the median of seven fresh processes (target 250 ms), and
//    this process's start with its resident memory then (target 80 MiB);
//  - during a 256 KiB write to a simulated ATmega2560 at 1 ms a transfer, the
//    longest gap between two events handled on the GUI thread (target 16 ms),
//    and the time from Stop to the operation's end (target 100 ms);
//  - from the window's close to the process's end: the median of seven fresh
//    processes (target 300 ms).
// Run from a Release build: bin/window_startup
#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "ui/main_window.h"

namespace {

// Seconds since this process started (the kernel's start time, in clock ticks).
double SecondsSinceStart() {
  std::ifstream stat("/proc/self/stat");
  std::string field;
  for (int i = 0; i < 22 && stat >> field; ++i) {
  }
  const double started = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - started;
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

}  // namespace

// The start alone, in fresh processes: each child prints its milliseconds
// from process start to the window shown; the median of kStarts is the figure.
constexpr int kStarts = 7;
constexpr const char* kStartOnly = "--start-only";
constexpr const char* kCloseOnly = "--close-only";

double MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + now.tv_nsec / 1e6;
}

// The close alone, in fresh processes: each child prints the monotonic time at
// which it closes its window and then ends as the window program does; the
// parent takes the time once the child is gone.
double MedianCloseMs(const char* self) {
  std::vector<double> times;
  for (int i = 0; i < kStarts; ++i) {
    const std::string command = std::string("'") + self + "' " + kCloseOnly;
    FILE* child = popen(command.c_str(), "r");
    if (!child) break;
    double closedAt = 0;
    const bool read = std::fscanf(child, "%lf", &closedAt) == 1;
    pclose(child);
    if (read) times.push_back(MonotonicMs() - closedAt);
  }
  if (times.empty()) return -1;
  std::sort(times.begin(), times.end());
  std::printf("closes:");
  for (double t : times) std::printf(" %.0f", t);
  std::printf(" ms\n");
  return times[times.size() / 2];
}

double MedianStartMs(const char* self) {
  std::vector<double> times;
  for (int i = 0; i < kStarts; ++i) {
    const std::string command = std::string("'") + self + "' " + kStartOnly;
    FILE* child = popen(command.c_str(), "r");
    if (!child) break;
    double ms = 0;
    if (std::fscanf(child, "%lf", &ms) == 1) times.push_back(ms);
    pclose(child);
  }
  if (times.empty()) return -1;
  std::sort(times.begin(), times.end());
  std::printf("starts:");
  for (double t : times) std::printf(" %.0f", t);
  std::printf(" ms\n");
  return times[times.size() / 2];
}

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const bool startOnly = argc > 1 && std::string(argv[1]) == kStartOnly;
  const bool closeOnly = argc > 1 && std::string(argv[1]) == kCloseOnly;
  // The fresh processes run first; their time is not this process's start.
  double childrenMs = 0;
  if (!startOnly && !closeOnly) {
    const double before = MonotonicMs();
    std::printf("median start to window shown: %.0f ms (target 250)\n", MedianStartMs(argv[0]));
    std::printf("median window close to process end: %.0f ms (target 300)\n", MedianCloseMs(argv[0]));
    childrenMs = MonotonicMs() - before;
  }
  QApplication app(argc, argv);
  QTemporaryDir dir;
  quorvel::ui::WindowOptions options;
  options.dataDir = QUORVEL_SOURCE_DIR "/data";
  options.simulate = "usbasp";
  options.simChip = "ATmega2560";
  options.chip = "ATmega2560";
  options.settings = (dir.path() + "/quorvel.ini").toStdString();
  qputenv("QUORVEL_SIM_LATENCY_US", "1000");
  quorvel::ui::TProgram window(options);
  std::string error;
  if (!window.Start(error)) {
    std::fprintf(stderr, "window_startup: %s\n", error.c_str());
    return 1;
  }
  window.show();
  QApplication::processEvents();
  const double shown = SecondsSinceStart();
  if (startOnly) {
    std::printf("%.1f\n", shown * 1e3);
    return 0;
  }
  if (closeOnly) {
    QTimer::singleShot(100, &window, [&] {
      std::printf("%.3f\n", MonotonicMs());
      std::fflush(stdout);
      window.close();
    });
    return app.exec();
  }
  std::printf("start to window shown: %.0f ms (target 300)\nresident memory: %.1f MiB (target 80)\n",
              shown * 1e3 - childrenMs, ResidentKiB() / 1024.0);

  // The write: 256 KiB, events ticking on the GUI thread meanwhile.
  const QString image = dir.path() + "/image.bin";
  {
    std::ofstream out(image.toStdString(), std::ios::binary);
    for (int i = 0; i < 256 * 1024; ++i) out.put(static_cast<char>(i * 13));
  }
  window.LoadFlash(image);
  QElapsedTimer clock;
  qint64 last = 0, longest = 0;
  QTimer tick;
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (last) longest = std::max(longest, now - last);
    last = now;
  });
  qint64 stopAt = 0, endedAt = 0;
  QObject::connect(&window, &quorvel::ui::TProgram::OperationFinished, [&] {
    endedAt = clock.nsecsElapsed();
    app.quit();
  });
  window.Port().SetQuiet(true);  // no "Operation cancelled" box to answer
  clock.start();
  tick.start();
  window.WriteFlash1Click();
  // Stop halfway through (the whole write takes about a second).
  QTimer::singleShot(500, [&] {
    stopAt = clock.nsecsElapsed();
    window.StopOperation();
  });
  app.exec();
  std::printf("longest gap between GUI events during the write: %.1f ms (target 16)\n", longest / 1e6);
  if (window.LastOutcome() == quorvel::Outcome::Cancelled)
    std::printf("Stop to the operation's end: %.1f ms (target 100)\n", (endedAt - stopAt) / 1e6);
  else std::printf("the write ended after %.0f ms, before Stop\n", endedAt / 1e6);
  return 0;
}
