#include "ui/window_options.h"

#include <cstdlib>

namespace quorvel::ui {

const char* WindowUsage() {
  return "usage: quorvel [--simulate[=hid|hv|usbasp|lpt|serial]] [--sim-chip NAME] [--sim-state FILE]\n"
         "               [--chip NAME] [--data DIR] [--lang en|zh] [--programmer ID]\n"
         "               [--settings FILE] [--screenshots DIR]\n"
         "       quorvel --help | --version\n";
}

bool ParseWindowOptions(const std::vector<std::string>& args, WindowOptions& o, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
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
      o.simulate = arg.substr(11);
      if (!station::SimulatedKindFromName(*o.simulate)) {
        error = "unknown simulated programmer '" + *o.simulate + "' (hid, hv, usbasp, lpt, serial)";
        return false;
      }
    } else if (value("--sim-chip", o.simChip) || value("--sim-state", o.simState) || value("--chip", o.chip) ||
               value("--data", o.dataDir) || value("--programmer", o.programmer) ||
               value("--screenshots", o.screenshots) || value("--settings", o.settings)) {
      if (!error.empty()) return false;
    } else if (value("--lang", lang)) {
      if (lang != "en" && lang != "zh") {
        error = "--lang takes en or zh";
        return false;
      }
      o.chinese = lang == "zh";
    } else {
      error = "unknown option '" + arg + "'";
      return false;
    }
  }
  return true;
}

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
