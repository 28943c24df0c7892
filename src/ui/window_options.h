// The window's command line: the simulated programmer, the data folder, the
// interface language and the chip to start with.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "station/station.h"

namespace quorvel::ui {

struct WindowOptions {
  std::string dataDir;                  // --data DIR
  std::optional<bool> chinese;          // --lang en|zh; unset: from the locale
  std::optional<std::string> simulate;  // --simulate[=hid|hv|usbasp|lpt|serial]
  std::string simChip;                  // --sim-chip NAME
  std::string simState;                 // --sim-state FILE
  std::string chip;                     // --chip NAME: the chip selected at start
  std::string programmer;               // --programmer ID
  std::string settings;                 // --settings FILE; empty: the usual place
  // --screenshots DIR: write the PROGRAM and CONFIG pages as pictures
  // (program-en.png ...) into DIR once the window is shown, then exit.
  std::string screenshots;
  // --operator PROJECT: operator mode, only Auto, Stop, the production panel
  // and the log over the locked project.
  std::string operatorProject;
  // --db FILE|URL, --lot, --station, --operator-name: the production record
  // of this session's Auto runs (ahead of the one chosen with a project) and
  // what its runs are recorded with, as quorvel-cli auto takes them.
  std::string db, lot, station, operatorName;
};

// Parses the arguments after the program name. False with `error` set (one
// line) for an unknown option or a bad value. Qt's own options (-platform,
// -style ...) must have been taken out already.
bool ParseWindowOptions(const std::vector<std::string>& args, WindowOptions& options, std::string& error);

// The usage text of a wrong option (the synopsis).
const char* WindowUsage();

// One option of the window: its name, the word for its value (null for an
// option without a separate value) and one line of help. The parser, --help
// and run.sh (which reads --help) all go by this one list.
struct WindowOptionSpec {
  const char* name;
  const char* value;
  const char* help;
};
const std::vector<WindowOptionSpec>& WindowOptionSpecs();

// The text of --help: the synopsis, every option with its line, and where the
// commands are.
std::string WindowHelp();

// The arguments without Qt's own options (-platform NAME, -style NAME,
// -reverse ...), which QApplication takes for itself.
std::vector<std::string> WithoutQtOptions(const std::vector<std::string>& args);

// Why the window cannot be shown on the display Qt would use (one line,
// without the program's name); empty when it can. Looks at -platform and
// QT_QPA_PLATFORM, WAYLAND_DISPLAY, and tries to reach the X display.
std::string MissingDisplay(const std::vector<std::string>& args);

// True when the locale (LC_ALL, LC_MESSAGES, LANG) names Chinese of the
// mainland (zh_CN, zh_SG, plain zh).
bool ChineseFromLocale();

// The station the options describe.
station::StationConfig StationConfigFor(const WindowOptions& options, bool chinese);

}  // namespace quorvel::ui
