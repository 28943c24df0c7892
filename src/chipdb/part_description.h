// Part descriptions: one XML file per chip (top element AVRPART) with its
// signature, EEPROM, fuse and lock bytes, ISP instructions, calibration entries
// and delays. LoadPartDescription reads one into TChipInfo, fills the fuse
// dialog's model and decides which device commands the part offers.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "chipdb/fuse_model.h"
#include "chipdb/xml_file.h"
#include "core/context.h"
#include "core/texts.h"

namespace quorvel::chipdb {

// The device commands of the "Command" category, in button order.
enum class CommandId {
  Auto,
  EraseChip,
  BlankCheck,
  ReadSignature,
  ReadFlash,
  WriteFlash,
  VerifyFlash,
  ReadEeprom,
  WriteEeprom,
  VerifyEeprom,
  ProgramFuse,
  LockChip
};

struct CommandButton {
  CommandId id;
  Text caption;  // English / Chinese, picked when shown
};

// Menu items, option boxes, buttons and labels that a part description enables
// (or, for EEFileSize, shows).
enum class Control : int {
  EraseChip1,
  EraseBox,
  EraseButton,
  BlankCheck1,
  BlankBox,
  ReadSignature1,
  SignatBox,
  ReadSign,
  ReadFlash1,
  WriteFlash1,
  ProgFlBox,
  VerifyFlash1,
  VerifyFlBox,
  ReadEeprom1,
  WriteEEprom1,
  ProgEEBox,
  EEFileSize,
  VerifyEEprom1,
  VerifyEEBox,
  UpdCalibR,
  ProgramFuse1,
  ProgramFuseBox,
  PreProgramFuseBox,
  FuseEdit1,
  FuseEdit2,
  FuseRead,
  FuseWrite,
  LockChip1,
  LockBox,
  LockEdit,
  ReadLockBtn,
  WriteLockBtn,
  kCount
};
constexpr size_t kControlCount = static_cast<size_t>(Control::kCount);
// The control's name in words ("erase", "auto erase", ...).
const char* ControlName(Control control);

// What a front end applies after a part description was loaded.
struct CommandControls {
  std::vector<CommandButton> buttons;  // the "Command" category, in order
  std::array<bool, kControlCount> enabled{};
  bool Enabled(Control c) const { return enabled[static_cast<size_t>(c)]; }
  bool HasCommand(CommandId id) const;
};

// Reads the part description at `path` into `info`, the fuse dialog model and
// the command controls. Missing optional keys leave their fields as the
// previous part left them. Returns false when a number of the file was no
// valid integer: "'<text>' is not a valid integer value" has been shown, the
// rest of the load was skipped (fields read before it keep their new values)
// and the caller skips the rest of the selection too.
bool LoadPartDescription(const std::string& path, OperatorPort& port, TChipInfo& info, FuseDialogModel& dialog,
                         CommandControls& controls);
// The same on a document already read (for tests and in-memory input).
bool LoadPartDescription(const XMLFile& doc, OperatorPort& port, TChipInfo& info, FuseDialogModel& dialog,
                         CommandControls& controls);

}  // namespace quorvel::chipdb
