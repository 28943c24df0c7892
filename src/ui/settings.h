// The settings file: every section and key of the window with its default,
// read once at start-up and written once at shutdown. An INI file (SimpleIni:
// keys with blanks, order and comments kept, look-up ignoring letter case):
// $XDG_CONFIG_HOME/quorvel/quorvel.ini, or, for a program run from a build
// tree or an unpacked portable folder that is writable, beside the
// executable with its name and ".ini".
#pragma once

#include <QRect>
#include <array>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::ui {

struct WindowSettings {
  // [Programmer]
  int PRGType = 0;  // ToolButton15: 0 ISP model, 1 high-voltage model
  int Type = 2;     // ToolButton17: 2 USBasp, 4 parallel port, 5 serial port
  int CpuType = 0;  // the selector's index
  bool ProgramMode = false;
  int ModeSelect = 0;
  bool updateSelect = false;  // UpdateFireware shown
  std::string FlashFile, EepromFile;
  std::string CompanyName;       // read only: never written
  std::array<int, 12> HotKey{};  // Windows shortcut values; 16453 = Ctrl+E
  std::array<bool, 12> CheckBox{};
  // [Setting]
  bool LockChip = false, ChipErase = true, BlankCheck = false, FlashProgram = true, EEPromProgram = false,
       VerifyFlash = true, VerifyEEProm = false, FuseProgram = false, SignatBox = false, ReloadBox = false;
  bool ImageBox = false;  // written, never read
  bool Preverify = true;  // Options "Pre-verify": Flash writes compare first
  bool Savesize = false;
  // [Parallel Port Programmer]
  std::string PrintAddress = "0x378", portBegin = "0x04", portEnd = "0x0c", PctrBegin = "0x00", PctrEnd = "0x00";
  int Preset = 7, Pmiso = 6, Pmosi = 5, Psck = 4;  // Pmiso: the status bit (list index + 3)
  int Pinvert = 0;                                 // lines the cable inverts (kInvert* bits)
  // [Serial Port Programmer]
  int Sreset = 0, Smiso = 0, Smosi = 1, Ssck = 2;
  int Sinvert = 1;  // RESET through the usual inverting transistor
  // [Recent]: File > Recent, newest first (File1 / Kind1 ... File10 / Kind10).
  struct RecentFile {
    std::string path;
    std::string kind;  // "flash", "eeprom" or "project"
  };
  std::vector<RecentFile> Recent;
  // [Production Record]: the production record (an SQLite file or a
  // postgresql:// URL) chosen with each project, newest first (Project1 /
  // Record1 ...; an empty Record1: none was wanted), and the one chosen
  // without a project (Record).
  struct ProjectRecord {
    std::string project;
    std::string record;
  };
  std::vector<ProjectRecord> ProjectRecords;
  std::string Record;
  // [Environment]
  bool FormMax = false;
  int FormTop = 10, FormLeft = 10, FormHeight = 500, FormWidth = 700;

  WindowSettings() { HotKey.fill(16453); }
};

// Where the settings live when --settings names no file.
std::string DefaultSettingsPath();
// The same for a program `name` in `folder`: beside it when the folder is
// writable and no installed program's (under /usr, /bin, /sbin), else
// $XDG_CONFIG_HOME/quorvel/quorvel.ini ($HOME/.config when it is not set).
std::string SettingsPathFor(const std::string& folder, const std::string& name, bool folderWritable);

class SettingsFile {
 public:
  explicit SettingsFile(std::string path);
  ~SettingsFile();

  enum class LoadResult { Loaded, Missing, Damaged, Refused };
  // Reads every key but the Environment ones and ImageBox into `settings`
  // (missing keys and integers that are no number keep their defaults); the
  // Environment keys go to `settings` too, for the window to place itself.
  // A regular file that is damaged or unreadable is renamed to "<path>.bad"
  // and the defaults stay; `note` then says so in one line. Anything else at
  // the path (a folder, a FIFO, a device) is Refused: left untouched (never
  // opened to wait on), the defaults are used and Save writes nothing there.
  // A symbolic link stands for the file it names.
  LoadResult Load(WindowSettings& settings, std::string& note);
  // Writes every key in the shutdown order, keeping what else the file holds
  // (comments, CompanyName, unknown keys). The file is replaced only once the
  // new one is complete (the file a link names, the link staying). False
  // with `error` when it could not be written or the file was refused.
  bool Save(const WindowSettings& settings, std::string& error);

  const std::string& Path() const { return path_; }

 private:
  struct Ini;
  std::string path_;
  std::unique_ptr<Ini> ini_;
  bool refused_ = false;
};

// The stored window geometry made fit for the screens present (their
// available areas; none known: sane limits only): at least 200x150, and whole
// on the screen that shows its top-left part (else the first screen). A file
// may hold anything there (FormWidth=100000).
void FitGeometry(WindowSettings& settings, const std::vector<QRect>& screens);

// Windows shortcut values (Shift 0x2000, Ctrl 0x4000, Alt 0x8000, virtual-key
// code in the low byte) and Qt key combinations (key | modifiers), both ways.
// 0 when the key has no counterpart.
int QtKeyFromShortcut(int shortcut);
int ShortcutFromQtKey(int qtKey);

}  // namespace quorvel::ui
