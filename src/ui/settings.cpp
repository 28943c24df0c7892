/*
 * Reads and writes the window's settings as an INI file through SimpleIni, and converts stored
 * shortcut values to Qt key combinations and back. Load resolves a linked path, refuses anything
 * that is not a regular file, sets an unreadable file aside as ".bad", and otherwise fills
 * WindowSettings key by key. A key that is missing or unreadable takes the value a fresh
 * WindowSettings holds. The parsed document stays in ini_ between Load and Save, so Save
 * overwrites only its own keys and keeps the rest of the file. The refused_ flag set by Load stops
 * Save from writing, and FitGeometry clamps the loaded geometry to the screens given.
 */
#include "ui/settings.h"

// Plain 8-bit texts (the file is UTF-8, checked before it is parsed).
#define SI_NO_CONVERSION
#include <SimpleIni.h>
#include <unistd.h>

#include <Qt>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "chipdb/data_folder.h"
#include "files/output_file.h"
#include "files/safe_paths.h"

namespace quorvel::ui {

// Holds the parsed document from Load to Save, so keys this code does not know survive a save.
struct SettingsFile::Ini {
  CSimpleIniA ini{true};  // UTF-8, one value a key
};

namespace {

// Section names shared by Load and Save, so renaming one changes both the key read and the key
// written.
constexpr const char* kProgrammer = "Programmer";
constexpr const char* kSetting = "Setting";
constexpr const char* kParallel = "Parallel Port Programmer";
constexpr const char* kSerial = "Serial Port Programmer";
constexpr const char* kEnvironment = "Environment";
constexpr const char* kRecent = "Recent";
// At most ten recent files and fifty project records are read or written; entries beyond those are
// never looked for on load and are dropped on save.
constexpr int kRecentKept = 10;
constexpr const char* kRecord = "Production Record";
constexpr int kProjectRecordsKept = 50;

// An integer key: decimal text; anything else reads as the default.
int ReadInt(const CSimpleIniA& ini, const char* section, const char* key, int fallback) {
  const char* text = ini.GetValue(section, key, nullptr);
  // A missing key and an empty value both give the default.
  if (!text || !*text) return fallback;
  char* end = nullptr;
  errno = 0;
  // Base 10 only: "0x10" stops at the x and reads as the default, and "3000000000", beyond int,
  // gives the default too; strtol skips leading blanks, so " 12" reads as 12.
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return fallback;
  return static_cast<int>(value);
}

bool ReadBool(const CSimpleIniA& ini, const char* section, const char* key, bool fallback) {
  // Any nonzero integer is true; "yes" or "true" are not numbers and give the default.
  return ReadInt(ini, section, key, fallback ? 1 : 0) != 0;
}

std::string ReadText(const CSimpleIniA& ini, const char* section, const char* key, const std::string& fallback) {
  const char* text = ini.GetValue(section, key, nullptr);
  // Unlike the integers, an empty value stays empty text; only a missing key gives the fallback.
  return text ? std::string(text) : fallback;
}

// Text an INI file can hold: well-formed UTF-8 without NUL bytes.
bool PlausibleText(const std::string& data) {
  // Walks the UTF-8 sequences one at a time and rejects the data at the first bad byte.
  for (size_t i = 0; i < data.size();) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c == 0) return false;
    // Sequence length from the lead byte: 0x41 gives 1, 0xC3 gives 2 (top bits 110), 0xE2 gives 3,
    // 0xF0 gives 4, and a stray continuation byte such as 0x80 gives 0.
    const size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // Lead bytes 0xC0 and 0xC1 could only begin an overlong two-byte form; a sequence cut off by
    // the end of the data fails too.
    if (length == 0 || (length == 2 && c < 0xC2) || i + length > data.size()) return false;
    // Each byte after the lead must have the form 10xxxxxx.
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(data[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::string SettingsPathFor(const std::string& folder, const std::string& name, bool folderWritable) {
  // An installed program shares its folder with every other program: it
  // never writes there, even when run as root.
  const bool installed = folder == "/bin" || folder == "/sbin" || folder.rfind("/usr/", 0) == 0;
  // Example: a writable "/home/a/build" gives "/home/a/build/<name>.ini", while "/usr/local/bin"
  // counts as installed and goes below the config folder.
  if (!folder.empty() && folderWritable && !installed) {
    // Paths joined as paths (GCC 12 warns falsely on chained string +).
    return (std::filesystem::path(folder) / (name + ".ini")).string();
  }
  std::filesystem::path config = ".";
  // When neither variable is set, the file lands in ./quorvel/quorvel.ini relative to the working
  // folder; XDG_CONFIG_HOME wins over HOME when both are set.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) config = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home) config = std::filesystem::path(home) / ".config";
  return (config / "quorvel" / "quorvel.ini").string();
}

std::string DefaultSettingsPath() {
  const std::string folder = chipdb::ExecutableFolder();
  std::string name = "quorvel";
  std::error_code ec;
  // The running binary's own name: "/opt/q/quorvel-2" gives "quorvel-2"; if the link cannot be
  // read, the name stays "quorvel".
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) name = exe.stem().string();
  // Writability is tested with access() for the real user, before any settings file exists.
  return SettingsPathFor(folder, name, !folder.empty() && access(folder.c_str(), W_OK) == 0);
}

SettingsFile::SettingsFile(std::string path) : path_(std::move(path)), ini_(std::make_unique<Ini>()) {}
SettingsFile::~SettingsFile() = default;

SettingsFile::LoadResult SettingsFile::Load(WindowSettings& s, std::string& note) {
  // Cleared so that a second Load on the same object does not keep an earlier refusal.
  refused_ = false;
  // A link stands for its file: that one is read, kept aside or replaced.
  if (char* real = ::realpath(path_.c_str(), nullptr)) {
    std::error_code ec;
    // Only a path that is itself a link is replaced by its target. When nothing exists at the
    // path, realpath fails and path_ stays as given.
    if (std::filesystem::is_symlink(path_, ec)) path_ = real;
    std::free(real);
  }
  if (const std::string kind = files::NotAFile(path_); !kind.empty()) {
    refused_ = true;
    note = "The settings file " + path_ + " " + kind + ": it is left as it is and the defaults are used";
    return LoadResult::Refused;
  }
  constexpr size_t kLargest = 16 << 20;  // far beyond any settings file
  std::string data, why;
  bool missing = false;
  const bool readable = files::ReadRegularFile(path_, data, kLargest, &missing, &why);
  // A missing file is no error: there is no note, the defaults stay, and a later Save creates the
  // file.
  if (!readable && missing) return LoadResult::Missing;
  // The text is checked before SimpleIni parses it, so binary data ends as Damaged rather than as
  // a partial load.
  if (!readable || !PlausibleText(data) || ini_->ini.LoadData(data) < 0) {
    // Clears whatever parsing left behind, so a later Save writes only this program's keys.
    ini_->ini.Reset();
    std::error_code ec;
    // A failed rename is ignored, and the defaults are used either way; rename replaces an
    // existing "<path>.bad".
    std::filesystem::rename(path_, path_ + ".bad", ec);
    note =
        "The settings file " + path_ + " could not be read; it was kept as " + path_ + ".bad and the defaults are used";
    return LoadResult::Damaged;
  }
  const CSimpleIniA& ini = ini_->ini;
  // Each missing key takes its value from d, not from what s held before the call.
  const WindowSettings d;
  s.PRGType = ReadInt(ini, kProgrammer, "PRGType", d.PRGType);
  s.Type = ReadInt(ini, kProgrammer, "Type", d.Type);
  s.CpuType = ReadInt(ini, kProgrammer, "CpuType", d.CpuType);
  s.ProgramMode = ReadBool(ini, kProgrammer, "Program Mode", d.ProgramMode);
  s.ModeSelect = ReadInt(ini, kProgrammer, "Mode Select", d.ModeSelect);
  s.updateSelect = ReadBool(ini, kProgrammer, "update Select", d.updateSelect);
  s.FlashFile = ReadText(ini, kProgrammer, "FlashFile", d.FlashFile);
  s.EepromFile = ReadText(ini, kProgrammer, "EepromFile", d.EepromFile);
  s.CompanyName = ReadText(ini, kProgrammer, "CompanyName", d.CompanyName);
  // The keys HotKey1..HotKey12 and CheckBox1..CheckBox12 fill indexes 0..11.
  for (int n = 0; n < 12; ++n) {
    const std::string hot = "HotKey" + std::to_string(n + 1), box = "CheckBox" + std::to_string(n + 1);
    s.HotKey[n] = ReadInt(ini, kProgrammer, hot.c_str(), d.HotKey[n]);
    s.CheckBox[n] = ReadBool(ini, kProgrammer, box.c_str(), d.CheckBox[n]);
  }
  s.LockChip = ReadBool(ini, kSetting, "LockChip", d.LockChip);
  s.ChipErase = ReadBool(ini, kSetting, "ChipErase", d.ChipErase);
  s.BlankCheck = ReadBool(ini, kSetting, "BlankCheck", d.BlankCheck);
  s.FlashProgram = ReadBool(ini, kSetting, "FlashProgram", d.FlashProgram);
  s.EEPromProgram = ReadBool(ini, kSetting, "EEPromProgram", d.EEPromProgram);
  s.VerifyFlash = ReadBool(ini, kSetting, "VerifyFlash", d.VerifyFlash);
  s.VerifyEEProm = ReadBool(ini, kSetting, "VerifyEEProm", d.VerifyEEProm);
  s.FuseProgram = ReadBool(ini, kSetting, "Fuse Program", d.FuseProgram);
  s.SignatBox = ReadBool(ini, kSetting, "SignatBox", d.SignatBox);
  s.ReloadBox = ReadBool(ini, kSetting, "ReloadBox", d.ReloadBox);
  s.Preverify = ReadBool(ini, kSetting, "Preverify", d.Preverify);
  s.Savesize = ReadBool(ini, kSetting, "Savesize", d.Savesize);
  s.PrintAddress = ReadText(ini, kParallel, "PrintAddress", d.PrintAddress);
  s.portBegin = ReadText(ini, kParallel, "portBegin", d.portBegin);
  s.portEnd = ReadText(ini, kParallel, "portEnd", d.portEnd);
  s.PctrBegin = ReadText(ini, kParallel, "PctrBegin", d.PctrBegin);
  s.PctrEnd = ReadText(ini, kParallel, "PctrEnd", d.PctrEnd);
  s.Preset = ReadInt(ini, kParallel, "Preset", d.Preset);
  s.Pmiso = ReadInt(ini, kParallel, "Pmiso", d.Pmiso);
  s.Pmosi = ReadInt(ini, kParallel, "Pmosi", d.Pmosi);
  s.Psck = ReadInt(ini, kParallel, "Psck", d.Psck);
  // Only the low four bits are kept: 0x13 becomes 0x03.
  s.Pinvert = ReadInt(ini, kParallel, "Pinvert", d.Pinvert) & 0x0F;
  s.Sreset = ReadInt(ini, kSerial, "Sreset", d.Sreset);
  s.Smiso = ReadInt(ini, kSerial, "Smiso", d.Smiso);
  s.Smosi = ReadInt(ini, kSerial, "Smosi", d.Smosi);
  s.Ssck = ReadInt(ini, kSerial, "Ssck", d.Ssck);
  s.Sinvert = ReadInt(ini, kSerial, "Sinvert", d.Sinvert) & 0x0F;
  s.Recent.clear();
  // Gaps are skipped, so File1 and File3 alone give a two-entry list; a missing Kind reads as
  // "flash".
  for (int n = 1; n <= kRecentKept; ++n) {
    const std::string path = ReadText(ini, kRecent, ("File" + std::to_string(n)).c_str(), "");
    if (path.empty()) continue;
    s.Recent.push_back({path, ReadText(ini, kRecent, ("Kind" + std::to_string(n)).c_str(), "flash")});
  }
  s.ProjectRecords.clear();
  // Gaps are skipped the same way; Record<n> may be empty, meaning no record was wanted for that
  // project.
  for (int n = 1; n <= kProjectRecordsKept; ++n) {
    const std::string project = ReadText(ini, kRecord, ("Project" + std::to_string(n)).c_str(), "");
    if (project.empty()) continue;
    s.ProjectRecords.push_back({project, ReadText(ini, kRecord, ("Record" + std::to_string(n)).c_str(), "")});
  }
  s.Record = ReadText(ini, kRecord, "Record", d.Record);
  s.FormMax = ReadBool(ini, kEnvironment, "FormMax", d.FormMax);
  s.FormTop = ReadInt(ini, kEnvironment, "FormTop", d.FormTop);
  s.FormLeft = ReadInt(ini, kEnvironment, "FormLeft", d.FormLeft);
  s.FormHeight = ReadInt(ini, kEnvironment, "FormHeight", d.FormHeight);
  s.FormWidth = ReadInt(ini, kEnvironment, "FormWidth", d.FormWidth);
  return LoadResult::Loaded;
}

bool SettingsFile::Save(const WindowSettings& s, std::string& error) {
  CSimpleIniA& ini = ini_->ini;
  // Helpers over SimpleIni's setters: a key already present gets its new value, and a new key is
  // added to its section.
  auto integer = [&ini](const char* section, const char* key, long value) { ini.SetLongValue(section, key, value); };
  auto boolean = [&](const char* section, const char* key, bool value) { integer(section, key, value ? 1 : 0); };
  auto text = [&ini](const char* section, const char* key, const std::string& value) {
    ini.SetValue(section, key, value.c_str());
  };
  // Keys are set in this fixed order, so a new file lists them in the shutdown order.
  integer(kProgrammer, "PRGType", s.PRGType);
  integer(kProgrammer, "Type", s.Type);
  integer(kProgrammer, "CpuType", s.CpuType);
  boolean(kSetting, "LockChip", s.LockChip);
  boolean(kSetting, "ChipErase", s.ChipErase);
  boolean(kSetting, "BlankCheck", s.BlankCheck);
  boolean(kSetting, "FlashProgram", s.FlashProgram);
  boolean(kSetting, "EEPromProgram", s.EEPromProgram);
  boolean(kSetting, "VerifyFlash", s.VerifyFlash);
  boolean(kSetting, "VerifyEEProm", s.VerifyEEProm);
  boolean(kSetting, "Fuse Program", s.FuseProgram);
  boolean(kSetting, "SignatBox", s.SignatBox);
  boolean(kSetting, "ImageBox", s.ImageBox);
  boolean(kSetting, "ReloadBox", s.ReloadBox);
  boolean(kSetting, "Preverify", s.Preverify);
  boolean(kProgrammer, "Program Mode", s.ProgramMode);
  integer(kProgrammer, "Mode Select", s.PRGType);  // the model button's image, as it is written
  boolean(kProgrammer, "update Select", s.updateSelect);
  text(kParallel, "PrintAddress", s.PrintAddress);
  text(kParallel, "portBegin", s.portBegin);
  text(kParallel, "portEnd", s.portEnd);
  text(kParallel, "PctrBegin", s.PctrBegin);
  text(kParallel, "PctrEnd", s.PctrEnd);
  integer(kParallel, "Preset", s.Preset);
  integer(kParallel, "Pmiso", s.Pmiso);
  integer(kParallel, "Pmosi", s.Pmosi);
  integer(kParallel, "Psck", s.Psck);
  integer(kParallel, "Pinvert", s.Pinvert);
  integer(kSerial, "Sreset", s.Sreset);
  integer(kSerial, "Smiso", s.Smiso);
  integer(kSerial, "Smosi", s.Smosi);
  integer(kSerial, "Ssck", s.Ssck);
  integer(kSerial, "Sinvert", s.Sinvert);
  text(kProgrammer, "FlashFile", s.FlashFile);
  text(kProgrammer, "EepromFile", s.EepromFile);
  for (int n = 0; n < 12; ++n) {
    const std::string hot = "HotKey" + std::to_string(n + 1), box = "CheckBox" + std::to_string(n + 1);
    // Keeps only the low 16 bits, which hold the Shift, Ctrl and Alt flags and the key code.
    integer(kProgrammer, hot.c_str(), s.HotKey[n] & 0xFFFF);
    boolean(kProgrammer, box.c_str(), s.CheckBox[n]);
  }
  boolean(kSetting, "Savesize", s.Savesize);
  // The list as it is now, without entries a longer list left behind.
  ini.Delete(kRecent, nullptr);
  for (size_t i = 0; i < s.Recent.size() && i < kRecentKept; ++i) {
    text(kRecent, ("File" + std::to_string(i + 1)).c_str(), s.Recent[i].path);
    text(kRecent, ("Kind" + std::to_string(i + 1)).c_str(), s.Recent[i].kind);
  }
  ini.Delete(kRecord, nullptr);
  // Record is written whenever the section has anything to hold, even when it is empty, so an
  // empty Record beside project records survives.
  if (!s.Record.empty() || !s.ProjectRecords.empty()) text(kRecord, "Record", s.Record);
  for (size_t i = 0; i < s.ProjectRecords.size() && i < kProjectRecordsKept; ++i) {
    text(kRecord, ("Project" + std::to_string(i + 1)).c_str(), s.ProjectRecords[i].project);
    text(kRecord, ("Record" + std::to_string(i + 1)).c_str(), s.ProjectRecords[i].record);
  }
  integer(kEnvironment, "FormHeight", s.FormHeight);
  integer(kEnvironment, "FormWidth", s.FormWidth);
  integer(kEnvironment, "FormTop", s.FormTop);
  integer(kEnvironment, "FormLeft", s.FormLeft);
  boolean(kEnvironment, "FormMax", s.FormMax);

  std::string data;
  // The text is formed in memory first, so a failure here leaves the file untouched.
  if (ini.Save(data) < 0) {
    error = "cannot write the settings";
    return false;
  }
  // A folder, FIFO or device where the file should be is never written to:
  // not the one Load refused, nor one put there since.
  if (refused_ || !files::NotAFile(path_).empty()) {
    error = "the settings file " + path_ + " is not a regular file; nothing was written";
    return false;
  }
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
  // Errors here are ignored; a folder that cannot be made shows up as SaveReplacing's failure.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  const files::SaveOutcome outcome = files::SaveReplacing(path_, files::FileSystem::Real(), [&](files::ByteSink& sink) {
    // The whole text goes out in one Put, whose result tells SaveReplacing whether the write
    // succeeded.
    return sink.Put(data.data(), data.size());
  });
  if (outcome == files::SaveOutcome::Saved) return true;
  // CannotCreate gets its own wording; every other failure reads as a write failure.
  error = (outcome == files::SaveOutcome::CannotCreate ? "cannot replace the settings file " : "cannot write the settings file ") + path_;
  return false;
}

void FitGeometry(WindowSettings& s, const std::vector<QRect>& screens) {
  constexpr int kMinWidth = 200, kMinHeight = 150, kLargest = 16384;
  // Example: FormWidth=100000 becomes 16384 here, then 1920 below on a 1920x1080 screen.
  s.FormWidth = std::clamp(s.FormWidth, kMinWidth, kLargest);
  s.FormHeight = std::clamp(s.FormHeight, kMinHeight, kLargest);
  if (screens.empty()) {
    // With no screens known, the position is only limited to plus or minus 16384.
    s.FormLeft = std::clamp(s.FormLeft, -kLargest, kLargest);
    s.FormTop = std::clamp(s.FormTop, -kLargest, kLargest);
    return;
  }
  // The screen that shows the title bar's start, else the first one; the
  // window is made to fit on it whole.
  const QRect corner(s.FormLeft, s.FormTop, 100, 40);
  // contains() picks a screen only when the whole 100x40 rectangle at the stored corner lies
  // inside it.
  const QRect* screen = &screens.front();
  for (const QRect& candidate : screens)
    if (candidate.contains(corner)) {
      screen = &candidate;
      break;
    }
  // A screen smaller than the minimum does not shrink the window below 200x150.
  s.FormWidth = std::min(s.FormWidth, std::max(kMinWidth, screen->width()));
  s.FormHeight = std::min(s.FormHeight, std::max(kMinHeight, screen->height()));
  // QRect::right() is left + width - 1, hence the +1. A 700-wide window on a 1920-wide screen at x
  // 0 gets FormLeft within 0..1220; a window as wide as the screen gets 0.
  s.FormLeft = std::clamp(s.FormLeft, screen->left(), std::max(screen->left(), screen->right() + 1 - s.FormWidth));
  s.FormTop = std::clamp(s.FormTop, screen->top(), std::max(screen->top(), screen->bottom() + 1 - s.FormHeight));
}

// ---- Shortcut values ----------------------------------------------------------

namespace {

// A virtual-key code paired with its Qt key number.
struct KeyPair {
  int vk;
  int qt;
};

// Virtual-key codes that differ from Qt's key numbers (letters and digits
// share theirs).
constexpr KeyPair kKeys[] = {
    {0x08, Qt::Key_Backspace}, {0x09, Qt::Key_Tab},    {0x0D, Qt::Key_Return},   {0x1B, Qt::Key_Escape},
    {0x20, Qt::Key_Space},     {0x21, Qt::Key_PageUp}, {0x22, Qt::Key_PageDown}, {0x23, Qt::Key_End},
    {0x24, Qt::Key_Home},      {0x25, Qt::Key_Left},   {0x26, Qt::Key_Up},       {0x27, Qt::Key_Right},
    {0x28, Qt::Key_Down},      {0x2D, Qt::Key_Insert}, {0x2E, Qt::Key_Delete},   {0x6A, Qt::Key_Asterisk},
    {0x6B, Qt::Key_Plus},      {0x6D, Qt::Key_Minus},  {0x6F, Qt::Key_Slash},
};

}  // namespace

int QtKeyFromShortcut(int shortcut) {
  // Example: 16453 is 0x4045, whose low byte 0x45 is 'E'; 0x4000 adds Ctrl, giving Qt::CTRL |
  // Qt::Key_E.
  const int vk = shortcut & 0xFF;
  int key = 0;
  // Letters and digits share their numbers, and codes 0x70..0x87 are F1..F24.
  if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) key = vk;
  else if (vk >= 0x70 && vk <= 0x87) key = Qt::Key_F1 + (vk - 0x70);
  else
    for (const KeyPair& p : kKeys)
      if (p.vk == vk) key = p.qt;
  // For an unknown code the result is 0, and any modifier bits are dropped with it.
  if (key == 0) return 0;
  if (shortcut & 0x2000) key |= Qt::SHIFT;
  if (shortcut & 0x4000) key |= Qt::CTRL;
  if (shortcut & 0x8000) key |= Qt::ALT;
  return key;
}

int ShortcutFromQtKey(int qtKey) {
  // Modifier bits are removed before the key is looked up, then tested on the full value.
  const int key = qtKey & ~static_cast<int>(Qt::KeyboardModifierMask);
  int vk = 0;
  if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) vk = key;
  else if (key >= Qt::Key_F1 && key <= Qt::Key_F24) vk = 0x70 + (key - Qt::Key_F1);
  else
    for (const KeyPair& p : kKeys)
      if (p.qt == key) vk = p.vk;
  // A key with no virtual-key code, such as a bare modifier, gives 0.
  if (vk == 0) return 0;
  if (qtKey & Qt::SHIFT) vk |= 0x2000;
  if (qtKey & Qt::CTRL) vk |= 0x4000;
  if (qtKey & Qt::ALT) vk |= 0x8000;
  return vk;
}

}  // namespace quorvel::ui
