/*
 * Keeps four views of the same bytes in step: the bit boxes, the hexadecimal edits, the navigation
 * check marks and the working bytes FuseBytes and LockByte. Each handler first updates the working
 * bytes from the view that changed, then rewrites the other views from them. The fuse handlers
 * also recompute the check marks. Edit text goes through ParseStrictInteger, and a bad value is
 * reported through the OperatorPort with the byte kept.
 */
#include "chipdb/fuse_model.h"

#include <cstdio>

#include "chipdb/numbers.h"
#include "core/texts.h"

namespace quorvel::chipdb {
namespace {

// Box b sets bit b, so boxes 0 and 7 set give 0x81.
uint8_t ByteFromBoxes(const std::array<BitBox, 8>& boxes) {
  uint8_t value = 0;
  for (int b = 0; b < 8; ++b)
    if (boxes[b].state) value = static_cast<uint8_t>(value | (1u << b));
  return value;
}

void BoxesFromByte(std::array<BitBox, 8>& boxes, uint8_t value) {
  for (int b = 0; b < 8; ++b) boxes[b].state = (value >> b) & 1u;
}

// Ordered like BitGroup, so a navigation kind 0..3 indexes it directly.
std::array<uint8_t, 4> Bytes(const FuseDialogModel& m) {
  return {m.FuseBytes[0], m.FuseBytes[1], m.FuseBytes[2], m.LockByte};
}

// Unlike FuseField::SingleBit, a zero mask does not count as a single bit here.
bool SingleBit(uint8_t mask) { return mask != 0 && (mask & (mask - 1)) == 0; }

// "0x" + the edit's text, low 8 bits; nullopt after showing the conversion error.
bool EditValue(const FuseDialogModel& model, OperatorPort& port, int group, uint8_t& out) {
  const std::string text = "0x" + model.edits[group];
  const std::optional<int32_t> value = ParseStrictInteger(text);
  if (!value) {
    port.MessageBox(txt::kCaptionError.en, NotValidIntegerMessage(text), BoxIcon::Error);
    return false;
  }
  out = static_cast<uint8_t>(static_cast<uint32_t>(*value) & 0xFF);
  return true;
}

// k is a fuse index 0..2. The edit is rewritten in canonical "%X" form, e.g. "0f" becomes "F".
bool FuseEditChange(FuseDialogModel& model, OperatorPort& port, int k) {
  uint8_t value;
  if (!EditValue(model, port, k, value)) return false;
  model.FuseBytes[k] = value;
  ShowFuseBytes(model);
  UpdateNavigationChecks(model);
  return true;
}

}  // namespace

// There is no leading zero, so 0x05 becomes "5". The buffer holds two digits and the terminator.
std::string HexByte(uint8_t value) {
  char text[4];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

void ResetFuseDialog(FuseDialogModel& model) {
  for (auto& group : model.boxes)
    for (BitBox& box : group) {
      box.caption = "NC";
      box.enabled = false;
    }
}

void ClearNavigation(FuseDialogModel& model) {
  model.lines.clear();
  model.NavigationEntries.clear();
}

// The two vectors grow together and so keep one length; the limit is checked on lines.
bool AppendNavigation(FuseDialogModel& model, NavigationEntry entry, std::string text) {
  if (model.lines.size() >= kMaxNavigationEntries) return false;
  model.NavigationEntries.push_back(entry);
  model.lines.push_back({std::move(text), false});
  return true;
}

void ShowFuseBytes(FuseDialogModel& model) {
  for (int k = 0; k < 3; ++k) {
    BoxesFromByte(model.boxes[k], model.FuseBytes[k]);
    model.edits[k] = HexByte(model.FuseBytes[k]);
  }
}

void ShowLockByte(FuseDialogModel& model) {
  BoxesFromByte(model.boxes[kLockBits], model.LockByte);
  model.edits[kLockBits] = HexByte(model.LockByte);
}

// An entry of kind 0, mask 0x0F and value 0x02 is checked while the low byte is 0x62, since 0x62 &
// 0x0F = 0x02.
void UpdateNavigationChecks(FuseDialogModel& model) {
  const std::array<uint8_t, 4> bytes = Bytes(model);
  for (size_t i = 0; i < model.lines.size() && i < model.NavigationEntries.size(); ++i) {
    const NavigationEntry& e = model.NavigationEntries[i];
    // Kinds above 3 never come from a description; they match nothing.
    model.lines[i].checked = e.kind < 4 && (bytes[e.kind] & e.mask) == e.value;
  }
}

// The box states are the source here, so the order is bytes, then checks, then edits.
void UpdateFuseBytesFromBits(FuseDialogModel& model) {
  for (int k = 0; k < 3; ++k) model.FuseBytes[k] = ByteFromBoxes(model.boxes[k]);
  model.LockByte = ByteFromBoxes(model.boxes[kLockBits]);
  UpdateNavigationChecks(model);
  for (int k = 0; k < 3; ++k) model.edits[k] = HexByte(model.FuseBytes[k]);
  model.edits[kLockBits] = HexByte(model.LockByte);
}

// Out-of-range indices and disabled boxes change nothing.
bool ClickBitBox(FuseDialogModel& model, int group, int bit) {
  if (group < 0 || group > 3 || bit < 0 || bit > 7) return false;
  BitBox& box = model.boxes[group][bit];
  if (!box.enabled) return false;
  box.state = !box.state;
  UpdateFuseBytesFromBits(model);
  return true;
}

// Checking a line forces its value into the masked bits. Unchecking a single-bit line sets that
// bit to 1, while unchecking a group line leaves the byte as it was. The recheck then clears lines
// whose value no longer matches, so checking one option of a group unchecks the others.
void CheckListBox1ClickCheck(FuseDialogModel& model, int line) {
  if (line < 0 || static_cast<size_t>(line) >= model.lines.size()) return;
  const NavigationEntry& e = model.NavigationEntries[line];
  std::array<uint8_t, 4> bytes = Bytes(model);
  if (e.kind < 4) {
    uint8_t& byte = bytes[e.kind];
    if (model.lines[line].checked) byte = static_cast<uint8_t>((byte & ~e.mask) | e.value);
    else if (SingleBit(e.mask)) byte = static_cast<uint8_t>(byte | e.mask);
  }
  for (int k = 0; k < 3; ++k) model.FuseBytes[k] = bytes[k];
  model.LockByte = bytes[3];
  UpdateNavigationChecks(model);
  ShowFuseBytes(model);
  ShowLockByte(model);
}

bool ToggleNavigationLine(FuseDialogModel& model, int line) {
  if (line < 0 || static_cast<size_t>(line) >= model.lines.size()) return false;
  model.lines[line].checked = !model.lines[line].checked;
  CheckListBox1ClickCheck(model, line);
  return true;
}

bool LFuseEditChange(FuseDialogModel& model, OperatorPort& port) { return FuseEditChange(model, port, kLowFuse); }
bool HFuseEditChange(FuseDialogModel& model, OperatorPort& port) { return FuseEditChange(model, port, kHighFuse); }
bool EFuseEditChange(FuseDialogModel& model, OperatorPort& port) { return FuseEditChange(model, port, kExtendedFuse); }

bool LockEditChange(FuseDialogModel& model, OperatorPort& port) {
  uint8_t value;
  if (!EditValue(model, port, kLockBits, value)) return false;
  model.LockByte = value;
  ShowLockByte(model);
  return true;
}

// Only ASCII a..z is upper-cased; other characters stay and may make the parse fail.
bool SetEditText(FuseDialogModel& model, OperatorPort& port, int group, const std::string& text) {
  if (group < 0 || group > 3) return false;
  std::string upper = text;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  model.edits[group] = upper;
  switch (group) {
    case kLowFuse: return LFuseEditChange(model, port);
    case kHighFuse: return HFuseEditChange(model, port);
    case kExtendedFuse: return EFuseEditChange(model, port);
    default: return LockEditChange(model, port);
  }
}

}  // namespace quorvel::chipdb
