#include "chipdb/part_description.h"

#include <optional>
#include <string_view>

#include "chipdb/numbers.h"

namespace quorvel::chipdb {
namespace {

// Thrown-free early exit: every integer read goes through Reader::Integer,
// which records the failure; the loader checks `failed` after each step.
class Reader {
 public:
  Reader(const XMLFile& doc, OperatorPort& port) : doc_(doc), port_(port) {}

  bool Exists(const std::string& path) const { return doc_.Exists(path); }
  std::string Text(const std::string& path, int index = 0) const { return doc_.GetValue(path, index); }
  int32_t Decimal(const std::string& path) const { return AtolValue(doc_.GetValue(path)); }
  // The strict conversion; on a bad text the error is shown and nullopt returned.
  std::optional<int32_t> Integer(std::string_view text) {
    std::optional<int32_t> v = ParseStrictInteger(text);
    if (!v) port_.MessageBox(txt::kCaptionError.en, NotValidIntegerMessage(text), BoxIcon::Error);
    return v;
  }
  std::optional<int32_t> IntegerAt(const std::string& path) { return Integer(doc_.GetValue(path)); }

 private:
  const XMLFile& doc_;
  OperatorPort& port_;
};

void StoreCommand(std::array<uint8_t, 4>& out, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  out = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>((v >> 16) & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF),
         static_cast<uint8_t>(v & 0xFF)};
}

// A byte position (decimal), only when the key is present.
void ReadPosition(const Reader& r, const std::string& key, uint8_t& pos) {
  if (r.Exists(key)) pos = static_cast<uint8_t>(r.Decimal(key));
}

enum class Instruction { Missing, Read, Invalid };

// A 32-bit instruction, most significant byte first, only when the key is present.
Instruction ReadInstruction(Reader& r, const std::string& key, std::array<uint8_t, 4>& out) {
  if (!r.Exists(key)) return Instruction::Missing;
  const std::optional<int32_t> v = r.IntegerAt(key);
  if (!v) return Instruction::Invalid;
  StoreCommand(out, *v);
  return Instruction::Read;
}

// key0, key1, key2 up to the first missing one; false after a conversion error.
bool ReadInstructions(Reader& r, const std::string& key, std::array<std::array<uint8_t, 4>, 3>& out) {
  for (int n = 0; n < 3; ++n) {
    const Instruction read = ReadInstruction(r, key + std::to_string(n), out[n]);
    if (read == Instruction::Invalid) return false;
    if (read == Instruction::Missing) break;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Appends the navigation entries of one section. The count and the texts come
// from `base`; false after a conversion error.
bool LoadNavigation(Reader& r, FuseDialogModel& dialog, const std::string& base, uint8_t kind) {
  const int32_t count = r.Decimal(base + "\\NMB_TEXT");
  for (int32_t n = 1; n <= count; ++n) {
    const std::string entry = base + "\\TEXT" + std::to_string(n);
    const std::optional<int32_t> mask = r.IntegerAt(entry + "\\MASK");
    if (!mask) return false;
    const std::optional<int32_t> value = r.IntegerAt(entry + "\\VALUE");
    if (!value) return false;
    AppendNavigation(dialog, {kind, static_cast<uint8_t>(*mask), static_cast<uint8_t>(*value)},
                     r.Text(entry + "\\TEXT"));
  }
  return true;
}

struct FuseSection {
  const char* name;
  BitGroup group;  // kind, FuseDefault index and bit boxes
};
constexpr FuseSection kFuseSections[] = {{"EXTENDED", kExtendedFuse}, {"HIGH", kHighFuse}, {"LOW", kLowFuse}};

void Enable(CommandControls& c, Control control, bool on) { c.enabled[static_cast<size_t>(control)] = on; }

void EnableAll(CommandControls& c, std::initializer_list<Control> controls, bool on) {
  for (Control control : controls) Enable(c, control, on);
}

void AddButton(CommandControls& c, CommandId id, const Text& caption) {
  c.buttons.push_back({id, caption});
}

}  // namespace

const char* ControlName(Control control) {
  static constexpr const char* kNames[kControlCount] = {"erase",
                                                       "auto erase",
                                                       "erase button",
                                                       "blank check",
                                                       "auto blank check",
                                                       "read signature",
                                                       "auto signature check",
                                                       "signature button",
                                                       "read flash",
                                                       "write flash",
                                                       "auto write flash",
                                                       "verify flash",
                                                       "auto verify flash",
                                                       "read eeprom",
                                                       "write eeprom",
                                                       "auto write eeprom",
                                                       "eeprom size",
                                                       "verify eeprom",
                                                       "auto verify eeprom",
                                                       "calibration update",
                                                       "program fuses",
                                                       "auto program fuses",
                                                       "auto prewrite fuses",
                                                       "prewrite fuse values",
                                                       "fuse values",
                                                       "read fuses",
                                                       "write fuses",
                                                       "lock chip",
                                                       "auto lock",
                                                       "lock value",
                                                       "read lock",
                                                       "write lock"};
  const size_t i = static_cast<size_t>(control);
  return i < kControlCount ? kNames[i] : "";
}

bool CommandControls::HasCommand(CommandId id) const {
  for (const CommandButton& b : buttons)
    if (b.id == id) return true;
  return false;
}

bool LoadPartDescription(const std::string& path, OperatorPort& port, TChipInfo& info, FuseDialogModel& dialog,
                         CommandControls& controls) {
  const XMLFile doc(path, port);
  return LoadPartDescription(doc, port, info, dialog, controls);
}

bool LoadPartDescription(const XMLFile& doc, OperatorPort& port, TChipInfo& info, FuseDialogModel& dialog,
                         CommandControls& controls) {
  Reader r(doc, port);
  ClearNavigation(dialog);
  const bool chinese = r.Exists("AVRPART\\CHINESE");

  // Fuse bytes: extended, high, low.
  uint8_t fuseCount = 0;
  for (const FuseSection& section : kFuseSections) {
    const std::string plain = std::string("AVRPART\\FUSE\\") + section.name;
    if (!r.Exists(plain)) continue;
    const std::string base = chinese ? std::string("AVRPART\\CHINESE\\FUSE\\") + section.name : plain;
    if (!LoadNavigation(r, dialog, base, static_cast<uint8_t>(section.group))) return false;
    uint32_t defaults = 0;
    for (int b = 0; b < 8; ++b) {
      const std::string bit = plain + "\\FUSE" + std::to_string(b);
      if (r.Exists(bit + "\\NAME")) {
        BitBox& box = dialog.boxes[section.group][b];
        box.enabled = true;
        box.caption = r.Text(bit + "\\NAME");
      }
      if (r.Exists(bit + "\\DEFAULT")) defaults |= static_cast<uint32_t>(r.Decimal(bit + "\\DEFAULT")) << b;
      else defaults |= 1u << b;
    }
    info.FuseDefault[section.group] = static_cast<uint8_t>(defaults & 0xFF);
    ++fuseCount;
  }
  info.FuseCount = fuseCount;

  // Lock byte.
  const bool hasLock = r.Exists("AVRPART\\LOCKBIT");
  if (hasLock) {
    if (r.Exists("AVRPART\\LOCKBIT\\NMB_TEXT")) {
      const std::string base = chinese ? "AVRPART\\CHINESE\\LOCKBIT" : "AVRPART\\LOCKBIT";
      if (!LoadNavigation(r, dialog, base, kLockBits)) return false;
    }
    for (int b = 0; b < 8; ++b) {
      const std::string name = "AVRPART\\LOCKBIT\\LOCKBIT" + std::to_string(b) + "\\NAME";
      if (r.Exists(name)) {
        BitBox& box = dialog.boxes[kLockBits][b];
        box.enabled = true;
        box.caption = r.Text(name);
      }
    }
  }

  // Calibration entries "index,label"; the i-th element must carry index i.
  info.CalibMask = 0;
  const std::string ocEntry = "AVRPART\\PROGRAMMING\\OscCal\\OCEntry";
  for (int i = 0; i < 4; ++i) {
    if (!r.Exists(ocEntry)) break;
    const std::string text = r.Text(ocEntry, i);
    const std::string_view entry = Trim(text);
    const size_t comma = entry.find(',');
    if (comma == std::string_view::npos) continue;
    const std::optional<int32_t> index = r.Integer(entry.substr(0, comma));
    if (!index) return false;
    if (*index == i) {
      info.OCEntry[i] = std::string(entry.substr(comma + 1));
      info.CalibMask = static_cast<uint8_t>(info.CalibMask | (1u << i));
    } else {
      info.OCEntry[i].clear();
    }
  }

  // Writable fuse bits: "low[,high[,extended]]".
  info.FuseProgMask = {0xFF, 0xFF, 0xFF};
  const std::string progMask = "AVRPART\\PROGRAMMING\\ISPInterface\\FuseProgMask";
  if (r.Exists(progMask)) {
    const std::string text = r.Text(progMask);
    const std::string_view masks = Trim(text);
    std::vector<std::string_view> items;
    size_t begin = 0;
    for (;;) {
      const size_t comma = masks.find(',', begin);
      items.push_back(masks.substr(begin, comma == std::string_view::npos ? std::string_view::npos : comma - begin));
      if (comma == std::string_view::npos) break;
      begin = comma + 1;
    }
    // With more than three items the third one is not taken.
    const size_t taken = items.size() > 3 ? 2 : items.size();
    for (size_t k = 0; k < taken; ++k) {
      const std::optional<int32_t> v = r.Integer(items[k]);
      if (!v) return false;
      info.FuseProgMask[k] = static_cast<uint8_t>(*v);
    }
  }

  // Fuse instructions: from the file for parts with one fuse byte or none,
  // the standard ones otherwise.
  if (info.FuseCount < 2) {
    ReadPosition(r, "AVRPART\\PROGRAMMING\\FuseRPos", info.FuseRPos);
    if (!ReadInstructions(r, "AVRPART\\PROGRAMMING\\FuseRCMD", info.FuseRCMD)) return false;
    ReadPosition(r, "AVRPART\\PROGRAMMING\\FuseWPos", info.FuseWPos);
    if (!ReadInstructions(r, "AVRPART\\PROGRAMMING\\FuseWCMD", info.FuseWCMD)) return false;
  } else {
    info.FuseRCMD[0] = {0x50, 0x00, 0x00, 0x00};
    info.FuseRCMD[1] = {0x58, 0x08, 0x00, 0x00};
    info.FuseWCMD[0] = {0xAC, 0xA0, 0x00, 0x00};
    info.FuseWCMD[1] = {0xAC, 0xA8, 0x00, 0x00};
    if (info.FuseCount == 3) {
      info.FuseRCMD[2] = {0x50, 0x08, 0x00, 0x00};
      info.FuseWCMD[2] = {0xAC, 0xA4, 0x00, 0x00};
    }
    info.FuseRPos = 3;
    info.FuseWPos = 3;
  }

  // Lock instructions.
  ReadPosition(r, "AVRPART\\PROGRAMMING\\LockRPos", info.LockRPos);
  if (ReadInstruction(r, "AVRPART\\PROGRAMMING\\LockRCMD", info.LockRCMD) == Instruction::Invalid) return false;
  ReadPosition(r, "AVRPART\\PROGRAMMING\\LockWPos", info.LockWPos);
  if (ReadInstruction(r, "AVRPART\\PROGRAMMING\\LockWCMD", info.LockWCMD) == Instruction::Invalid) return false;

  // Delays (ms).
  const std::pair<const char*, uint16_t*> delays[] = {{"WD_Flash", &info.WD_Flash},
                                                      {"WD_EEPROM", &info.WD_EEPROM},
                                                      {"WD_FUSE", &info.WD_FUSE},
                                                      {"WD_LOCK", &info.WD_LOCK},
                                                      {"WD_RESET", &info.WD_RESET}};
  for (const auto& [key, field] : delays) {
    const std::string path = std::string("AVRPART\\PROGRAMMING\\") + key;
    if (r.Exists(path)) *field = static_cast<uint16_t>(r.Decimal(path));
  }

  // The "Command" category and the controls that go with it.
  controls.buttons.clear();
  AddButton(controls, CommandId::Auto, txt::kCmdAuto);

  const bool erase = r.Exists("AVRPART\\PROGRAMMING\\WD_ERASE");
  if (erase) {
    info.WD_ERASE = static_cast<uint16_t>(r.Decimal("AVRPART\\PROGRAMMING\\WD_ERASE"));
    AddButton(controls, CommandId::EraseChip, txt::kCmdEraseChip);
    AddButton(controls, CommandId::BlankCheck, txt::kCmdBlankCheck);
  }
  EnableAll(controls,
            {Control::EraseChip1, Control::EraseBox, Control::EraseButton, Control::BlankCheck1, Control::BlankBox},
            erase);

  info.Signature = {0, 0, 0};
  int signatureBytes = 0;
  for (; signatureBytes < 3; ++signatureBytes) {
    const std::string key = "AVRPART\\ADMIN\\SIGNATURE\\ADDR00" + std::to_string(signatureBytes);
    if (!r.Exists(key)) break;
    const std::optional<int32_t> v = r.IntegerAt(key);
    if (!v) return false;
    info.Signature[signatureBytes] = static_cast<uint8_t>(*v);
  }
  const bool signature = signatureBytes == 3;
  if (signature) AddButton(controls, CommandId::ReadSignature, txt::kCmdReadSignature);
  EnableAll(controls, {Control::ReadSignature1, Control::SignatBox, Control::ReadSign}, signature);

  const bool flash = r.Exists("AVRPART\\PROGRAMMING\\PROG_FLASH");
  if (flash) {
    AddButton(controls, CommandId::ReadFlash, txt::kCmdReadFlash);
    AddButton(controls, CommandId::WriteFlash, txt::kCmdWriteFlash);
    AddButton(controls, CommandId::VerifyFlash, txt::kCmdVerifyFlash);
  }
  EnableAll(
      controls,
      {Control::ReadFlash1, Control::WriteFlash1, Control::ProgFlBox, Control::VerifyFlash1, Control::VerifyFlBox},
      flash);

  const bool eeprom = r.Exists("AVRPART\\PROGRAMMING\\EEPROM");
  if (eeprom) {
    info.EepromSize = static_cast<uint16_t>(r.Decimal("AVRPART\\PROGRAMMING\\EEPROM"));
    AddButton(controls, CommandId::ReadEeprom, txt::kCmdReadEeprom);
    AddButton(controls, CommandId::WriteEeprom, txt::kCmdWriteEeprom);
    AddButton(controls, CommandId::VerifyEeprom, txt::kCmdVerifyEeprom);
  }
  EnableAll(controls,
            {Control::ReadEeprom1, Control::WriteEEprom1, Control::ProgEEBox, Control::EEFileSize,
             Control::VerifyEEprom1, Control::VerifyEEBox},
            eeprom);

  Enable(controls, Control::UpdCalibR, info.CalibMask != 0);
  dialog.updCalibREnabled = info.CalibMask != 0;

  const bool fuses = info.FuseCount != 0;
  if (fuses) AddButton(controls, CommandId::ProgramFuse, txt::kCmdProgramFuse);
  EnableAll(controls,
            {Control::ProgramFuse1, Control::ProgramFuseBox, Control::PreProgramFuseBox, Control::FuseEdit1,
             Control::FuseEdit2, Control::FuseRead, Control::FuseWrite},
            fuses);
  dialog.fuseReadEnabled = dialog.fuseWriteEnabled = fuses;

  if (hasLock) AddButton(controls, CommandId::LockChip, txt::kCmdLockChip);
  EnableAll(controls,
            {Control::LockChip1, Control::LockBox, Control::LockEdit, Control::ReadLockBtn, Control::WriteLockBtn},
            hasLock);
  dialog.readLockEnabled = dialog.writeLockEnabled = hasLock;

  if (r.Exists("AVRPART\\PROGRAMMING\\EepromPageSize"))
    info.EepromPageSize = static_cast<uint16_t>(r.Decimal("AVRPART\\PROGRAMMING\\EepromPageSize"));
  return true;
}

}  // namespace quorvel::chipdb
