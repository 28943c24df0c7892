// The model behind the "Fuse&Lock" dialog: the three fuse bytes and the lock
// byte shown as 32 bit boxes, as hexadecimal value edits and as a navigation
// list of named settings, and the handlers that carry a change in one view to
// the others. Plain data; a window binds its controls to it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/operator_port.h"

namespace quorvel::chipdb {

// Index of a byte in the dialog (and navigation kind).
enum BitGroup : int { kLowFuse = 0, kHighFuse = 1, kExtendedFuse = 2, kLockBits = 3 };

// One TBitBox: FuseLBit0..7, FuseHBit0..7, FuseEBit0..7, LB0..7.
struct BitBox {
  std::string caption = "NC";
  bool state = false;  // true: the bit is 1
  bool enabled = false;
};

// One line of the navigation list: the setting is in force exactly when
// (byte[kind] AND mask) = value.
struct NavigationEntry {
  uint8_t kind = 0;  // 0 low, 1 high, 2 extended, 3 lock
  uint8_t mask = 0;
  uint8_t value = 0;
};

constexpr size_t kMaxNavigationEntries = 256;

struct NavigationLine {
  std::string text;
  bool checked = false;
};

struct FuseDialogModel {
  // boxes[group][bit], bit 0 the least significant.
  std::array<std::array<BitBox, 8>, 4> boxes;

  // Navigation list (CheckListBox1) and its records; always the same length,
  // at most kMaxNavigationEntries (further entries of a description are dropped).
  std::vector<NavigationLine> lines;
  std::vector<NavigationEntry> NavigationEntries;

  // Working bytes.
  std::array<uint8_t, 3> FuseBytes{};  // low, high, extended
  uint8_t LockByte = 0;

  // LFuseEdit, HFuseEdit, EFuseEdit, LockEdit (indexed like BitGroup).
  std::array<std::string, 4> edits{};

  // Buttons that the part description enables (FuseRead, FuseWrite,
  // ReadLockBtn, WriteLockBtn, UpdCalibR) and the calibration fields
  // Calib0..3 with their labels (the OCEntry texts of the enabled ones).
  bool fuseReadEnabled = false, fuseWriteEnabled = false;
  bool readLockEnabled = false, writeLockEnabled = false;
  bool updCalibREnabled = false;
  std::array<bool, 4> calibEnabled{};
  std::array<std::string, 4> calibLabels{};
};

// Every bit box back to "NC" and disabled; states are kept.
void ResetFuseDialog(FuseDialogModel& model);

// Empties the navigation list and its records.
void ClearNavigation(FuseDialogModel& model);
// Appends one line with its record; false (nothing stored) when the list is full.
bool AppendNavigation(FuseDialogModel& model, NavigationEntry entry, std::string text);

// Bytes to boxes and edits ("%X").
void ShowFuseBytes(FuseDialogModel& model);
void ShowLockByte(FuseDialogModel& model);
// Bytes to navigation checks.
void UpdateNavigationChecks(FuseDialogModel& model);

// The click handler of all 32 boxes (UpdateFuseBytesFromBits), run after the clicked
// box toggled its own state: bytes rebuilt from the boxes, checks and edits
// brought up to date.
void UpdateFuseBytesFromBits(FuseDialogModel& model);
// A click on box `bit` of `group`: toggles it and runs the handler. A disabled
// box takes no clicks (false).
bool ClickBitBox(FuseDialogModel& model, int group, int bit);

// The handler of the navigation list (CheckListBox1ClickCheck), run after line
// `line` changed its check mark.
void CheckListBox1ClickCheck(FuseDialogModel& model, int line);
// A click on the check mark of a line: toggles it and runs the handler.
bool ToggleNavigationLine(FuseDialogModel& model, int line);

// The edit change handlers: the edit's text, read as "0x" + text, goes into
// its byte (low 8 bits). A text that is no hexadecimal number shows
// "'0x...' is not a valid integer value" and the byte stays; false then.
bool LFuseEditChange(FuseDialogModel& model, OperatorPort& port);
bool HFuseEditChange(FuseDialogModel& model, OperatorPort& port);
bool EFuseEditChange(FuseDialogModel& model, OperatorPort& port);
bool LockEditChange(FuseDialogModel& model, OperatorPort& port);
// Typing into an edit: the text (letters turned upper case) replaces the
// edit's text and the edit's change handler runs.
bool SetEditText(FuseDialogModel& model, OperatorPort& port, int group, const std::string& text);

// "%X" of a byte.
std::string HexByte(uint8_t value);

}  // namespace quorvel::chipdb
