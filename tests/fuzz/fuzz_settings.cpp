// The window's settings file on arbitrary bytes: it loads or is kept aside
// as "<file>.bad" (never anything else), whatever it says the window
// geometry fits the screens once fitted, and what loaded is saved and loads
// back the same.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "ui/settings.h"

using namespace quorvel;

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/quorvel-fuzz-settings-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    return std::string(pattern);
  }();
  return folder;
}

bool Same(const ui::WindowSettings& a, const ui::WindowSettings& b) {
  return a.PRGType == b.PRGType && a.Type == b.Type && a.CpuType == b.CpuType && a.FlashFile == b.FlashFile &&
         a.EepromFile == b.EepromFile && a.HotKey == b.HotKey && a.CheckBox == b.CheckBox &&
         a.PrintAddress == b.PrintAddress && a.Preset == b.Preset && a.Sreset == b.Sreset &&
         a.FormWidth == b.FormWidth && a.FormHeight == b.FormHeight && a.FormTop == b.FormTop &&
         a.FormLeft == b.FormLeft;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Folder() + "/quorvel.ini";
  std::filesystem::remove(path + ".bad");
  { std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size); }
  ui::SettingsFile file(path);
  ui::WindowSettings settings;
  std::string note;
  const auto result = file.Load(settings, note);
  if (result != ui::SettingsFile::LoadResult::Loaded) {
    fuzz::Check(result == ui::SettingsFile::LoadResult::Damaged, "a regular file neither loaded nor damaged");
    fuzz::Check(std::filesystem::exists(path + ".bad") && !std::filesystem::exists(path), "not kept aside");
    return 0;
  }
  const std::vector<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
  ui::WindowSettings fitted = settings;
  ui::FitGeometry(fitted, screens);
  fuzz::Check(fitted.FormWidth >= 200 && fitted.FormWidth <= 1920 && fitted.FormHeight >= 150 &&
                  fitted.FormHeight <= 1080,
              "a window larger than the screens");
  bool onScreen = false;
  for (const QRect& screen : screens) onScreen = onScreen || screen.contains(QPoint(fitted.FormLeft, fitted.FormTop));
  fuzz::Check(onScreen, "a window placed off the screens");

  std::string error;
  fuzz::Check(file.Save(settings, error), "loaded settings cannot be saved");
  ui::SettingsFile again(path);
  ui::WindowSettings reloaded;
  fuzz::Check(again.Load(reloaded, note) == ui::SettingsFile::LoadResult::Loaded, "saved settings do not load");
  fuzz::Check(Same(reloaded, settings), "the round trip changed the settings");
  return 0;
}
