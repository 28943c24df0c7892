/*
 * Parses and explains the window's command line, checks for a usable display, and turns the result
 * into a station configuration. WindowOptionSpecs is the single table from which WindowHelp builds
 * the option list, after the synopsis from WindowUsage. WithoutQtOptions must run before
 * ParseWindowOptions, because Qt's own options would otherwise be reported as unknown.
 * MissingDisplay needs the full list, since it reads -platform and -display itself. When --lang
 * was not given, ChineseFromLocale supplies the language that StationConfigFor takes as a plain
 * bool.
 */
#include "ui/window_options.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>

namespace quorvel::ui {

// The vector is built once, on the first call, and the same one is returned by reference every
// time after that; a null value means no word follows the name in the help.
const std::vector<WindowOptionSpec>& WindowOptionSpecs() {
  static const std::vector<WindowOptionSpec> specs = {
      {"--simulate[=KIND]", nullptr, "use a simulated programmer: hid (default), hv, usbasp, lpt, serial"},
      {"--sim-chip", "NAME", "the chip in the simulated socket (none: an empty socket)"},
      {"--sim-state", "FILE", "keep the simulated chip's contents in FILE between runs"},
      {"--chip", "NAME", "the chip selected at start, as named in the catalogue"},
      {"--data", "DIR", "the folder with config.xml and the part descriptions"},
      {"--lang", "en|zh", "the interface language (default: from the locale)"},
      {"--programmer", "ID", "use only this programmer (an id 'quorvel-cli programmers' lists)"},
      {"--settings", "FILE", "the settings file (default: quorvel.ini in $XDG_CONFIG_HOME/quorvel)"},
      {"--screenshots", "DIR", "write pictures of the pages into DIR, then quit"},
      {"--operator", "PROJECT", "operator mode: only Auto, Stop, the production panel and the log, for a locked project"},
      {"--db", "FILE|URL", "record every device Auto programs in this SQLite file or postgresql:// database"},
      {"--lot", "NAME", "the lot the devices are recorded under (default: the project's name)"},
      {"--station", "NAME", "the station the devices are recorded from (default: the host name)"},
      {"--operator-name", "NAME", "the operator the devices are recorded with (default: the login name)"},
      {"--help, -?", nullptr, "show this help"},
      {"--version", nullptr, "print the program's version"},
  };
  return specs;
}

// Trace for "--chip NAME": "  --chip NAME" is 13 characters and is padded to 24, so its help
// starts in column 25; a name and value of 23 characters or more get two spaces after them
// instead, and the help starts later.
std::string WindowHelp() {
  // Each option's help from column 25, wrapped at 79 columns.
  constexpr size_t kColumn = 24, kWidth = 79;
  std::string text = WindowUsage();
  text += "\nOptions:\n";
  for (const WindowOptionSpec& spec : WindowOptionSpecs()) {
    std::string line = "  " + std::string(spec.name) + (spec.value ? std::string(" ") + spec.value : "");
    // resize pads with spaces; the +2 keeps a gap when the name already reaches the help column.
    line.resize(std::max(line.size() + 2, kColumn), ' ');
    const std::string help = spec.help;
    size_t pos = 0;
    bool first = true;
    // Words are split on single spaces. A word joins the current line only while it and one space
    // still fit in 79 columns; otherwise the line is flushed and the word starts a new line
    // indented to the help column. The first word always stays on the name's line, however long it
    // is.
    while (pos < help.size()) {
      // find gives npos for the last word and min clamps it to the end; pos = end + 1 then passes
      // the size, which ends the loop.
      const size_t end = std::min(help.find(' ', pos), help.size());
      const std::string word = help.substr(pos, end - pos);
      if (!first && line.size() + 1 + word.size() > kWidth) {
        text += line + "\n";
        line = std::string(kColumn, ' ') + word;
      } else {
        line += (first ? "" : " ") + word;
      }
      first = false;
      pos = end + 1;
    }
    text += line + "\n";
  }
  text +=
      "\nThe commands (signature, write-flash, convert, auto ...) are those of the\n"
      "command-line tool: 'quorvel-cli help' lists them ('./run.sh help' in the\n"
      "repository).\n"
      "\nExit status: 0 the window was closed, 1 it could not start (no display),\n"
      "2 wrong usage.\n";
  return text;
}

// A leading "--" or "-" is stripped before comparing, so "-style" and "--style" both match; a word
// without a dash leaves an empty name, which matches nothing and is kept.
std::vector<std::string> WithoutQtOptions(const std::vector<std::string>& args) {
  // QGuiApplication's and QApplication's options, with one or two dashes.
  static const char* const withValue[] = {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                                          "geometry", "qwindowtitle", "title", "qwindowicon", "icon", "display", "name",
                                          "style", "stylesheet", "session", "qmljsdebugger"};
  static const char* const flags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string bare = arg.rfind("--", 0) == 0 ? arg.substr(2) : arg.rfind('-', 0) == 0 ? arg.substr(1) : "";
    const size_t eq = bare.find('=');
    const std::string name = bare.substr(0, eq);
    bool qt = false;
    for (const char* option : withValue) {
      if (name != option) continue;
      qt = true;
      // "-style fusion" drops both words and "--style=fusion" only one; if the option is the last
      // argument, i moves past the end and the loop stops.
      if (eq == std::string::npos) ++i;  // its value is the next word
    }
    // Flags must match the whole stripped word, so "-reverse=1" is kept as the program's own
    // argument.
    for (const char* option : flags) qt = qt || (bare == option);
    if (!qt) out.push_back(arg);
  }
  return out;
}

// Only the separate-word forms "-platform NAME" and "-display NAME" are recognised, and both win
// over the environment variables.
std::string MissingDisplay(const std::vector<std::string>& args) {
  std::string platform, display;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-platform" || args[i] == "--platform") platform = args[i + 1];
    if (args[i] == "-display" || args[i] == "--display") display = args[i + 1];
  }
  if (platform.empty())
    if (const char* env = std::getenv("QT_QPA_PLATFORM")) platform = env;
  // Only the plugin name before the first ':' or ';' counts, so "xcb:arg" gives "xcb" and
  // "wayland;xcb" gives "wayland".
  platform = platform.substr(0, platform.find_first_of(":;"));
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (platform.rfind("wayland", 0) == 0)
    return wayland && *wayland ? "" : "no Wayland display (WAYLAND_DISPLAY is not set)";
  if (!platform.empty() && platform != "xcb") return {};  // offscreen, vnc, eglfs ...: no display needed
  // When no platform is named, a non-empty WAYLAND_DISPLAY counts as enough and X is not checked.
  if (platform.empty() && wayland && *wayland) return {};
  if (display.empty())
    if (const char* env = std::getenv("DISPLAY")) display = env;
  if (display.empty()) return "no display (DISPLAY is not set)";
  // Opening and then closing a connection shows that the X server can be reached; a DISPLAY that
  // is set but leads nowhere is reported here.
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return "cannot open display " + display;
  XCloseDisplay(connection);
  return {};
}

const char* WindowUsage() {
  return "usage: quorvel [--simulate[=hid|hv|usbasp|lpt|serial]] [--sim-chip NAME]\n"
         "               [--sim-state FILE] [--chip NAME] [--data DIR] [--lang en|zh]\n"
         "               [--programmer ID] [--settings FILE] [--screenshots DIR]\n"
         "               [--operator PROJECT] [--db FILE|URL] [--lot NAME]\n"
         "               [--station NAME] [--operator-name NAME]\n"
         "       quorvel --help | -? | --version\n";
}

// Each argument is looked at once. The first bad one returns false, by which time the options
// before it are already stored in o; a repeated option overwrites the earlier value.
bool ParseWindowOptions(const std::vector<std::string>& args, WindowOptions& o, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Accepts "NAME=VALUE" or "NAME VALUE". It returns true whenever the name matched, even with
    // the value missing, in which case error is set so the chain below stops at this option. The
    // separate form moves i past the value word.
    auto value = [&](const char* name, std::string& into) {
      const std::string prefix = std::string(name) + "=";
      if (arg.rfind(prefix, 0) == 0) {
        into = arg.substr(prefix.size());
        return true;
      }
      if (arg != name) return false;
      if (i + 1 >= args.size()) {
        error = std::string(name) + " needs a value";
        into.clear();
        return true;
      }
      into = args[++i];
      return true;
    };
    std::string lang;
    if (arg == "--simulate") {
      o.simulate = "hid";
    } else if (arg.rfind("--simulate=", 0) == 0) {
      // 11 is the length of "--simulate=".
      o.simulate = arg.substr(11);
      // The kind is checked here, so StationConfigFor only ever receives a known name.
      if (!station::SimulatedKindFromName(*o.simulate)) {
        error = "unknown simulated programmer '" + *o.simulate + "' (hid, hv, usbasp, lpt, serial)";
        return false;
      }
    } else if (value("--sim-chip", o.simChip) || value("--sim-state", o.simState) || value("--chip", o.chip) ||
               value("--data", o.dataDir) || value("--programmer", o.programmer) ||
               value("--screenshots", o.screenshots) || value("--settings", o.settings) ||
               value("--operator", o.operatorProject) || value("--db", o.db) || value("--lot", o.lot) ||
               value("--station", o.station) || value("--operator-name", o.operatorName)) {
      // The value lambda has matched an option; error is set only when that option's value word
      // was missing.
      if (!error.empty()) return false;
    } else if (value("--lang", lang)) {
      if (lang != "en" && lang != "zh") {
        error = "--lang takes en or zh";
        return false;
      }
      // Setting o.chinese here means the locale is not consulted later.
      o.chinese = lang == "zh";
    } else {
      error = "unknown option '" + arg + "'";
      return false;
    }
  }
  return true;
}

// Only the first variable that is set and non-empty decides: LC_ALL=en_US with LANG=zh_CN.UTF-8
// gives false. "zh", "zh.UTF-8", "zh_CN..." and "zh_SG..." give true; "zh_TW" and "zh_HK" give
// false.
bool ChineseFromLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    const std::string locale = value;
    // Simplified Chinese only: Taiwan and Hong Kong get English, as other
    // regions' Chinese does on the original system.
    return locale == "zh" || locale.rfind("zh_CN", 0) == 0 || locale.rfind("zh_SG", 0) == 0 ||
           locale.rfind("zh.", 0) == 0;
  }
  return false;
}

// The hardware is set to Real first. Only when --simulate was given are its kind, --chip,
// --sim-chip, --sim-state and the data folder passed on to SimulateFromOptions.
station::StationConfig StationConfigFor(const WindowOptions& o, bool chinese) {
  station::StationConfig config;
  config.dataDir = o.dataDir;
  config.chinese = chinese;
  config.hardware = station::HardwareChoice::Real;
  config.programmerId = o.programmer;
  // The station puts a simulated cable's chip on the cable's adapter itself.
  if (o.simulate) station::SimulateFromOptions(config, *o.simulate, o.chip, o.simChip, o.simState, o.dataDir);
  return config;
}

}  // namespace quorvel::ui
