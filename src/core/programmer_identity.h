// Which programmer is attached, and the HID programmer's mode, target power,
// supply and hardware serial number: what the "Programmer" group of the main
// window shows (the mode and family buttons, the power boxes, the label under
// "Hardware SN") and the window title. The routines keep that state in a
// ProgrammerPanel the front end shows; the context gets the mode and family
// images that ConnectProgrammer reads, and IsHvModel. Each runs inside the
// caller's operation frame (it touches the HID programmer and the USB programmers' search).
#pragma once

#include <string>

#include "core/context.h"
#include "core/programmer_utilities.h"

namespace quorvel {

enum class TitleKind {
  Plain,   // the maker's firmware (or the HID programmer)
  Padded,  // the title and 54 spaces
  Dashed,  // the title, "-" and 53 spaces
};

struct ProgrammerPanel {
  int modeImage = 0;  // the mode button: 1 = high-voltage mode
  bool modeEnabled = false;
  int familyImage = 2;  // the family button: 2 maker's USB, 3 USBasp, 4 parallel, 5 serial
  TitleKind title = TitleKind::Plain;
  bool powerEnabled = false;   // PowerOn and PowerSelect ("3.3V")
  bool powerChecked = false;   // PowerOn
  bool supplyChecked = false;  // PowerSelect
  std::string numberLabel;     // Label5, under "Hardware SN"
};

// Section "Programmer" of the settings file.
struct ModeSettings {
  bool programMode = false;  // "Program Mode": the mode button only flips its picture
  int modeSelect = 0;        // "Mode Select": the picture it then shows
};

// "Quorvel (Ver 2.12)" as the title kind pads it (72 characters when padded).
std::string WindowTitle(TitleKind kind);
// The track bar's hint for positions 1 to 5; empty for others.
const char* SpeedHint(int position);

// Looks for the HID programmer (then a USBasp-compatible device) and shows
// what it found. Logs the model and version line unless `logTop` (the log's
// line 0) already holds exactly that text; returns the line logged, or empty.
// `utilities` may be null (no HID access).
std::string IdentifyProgrammer(ProgrammingContext& ctx, ProgrammerUtilities* utilities, ProgrammerPanel& panel,
                               const ModeSettings& settings, const std::string& logTop = {});
// the mode button: asks the HID programmer for the other mode. The routines
// below return false when the HID programmer is absent.
bool SwitchMode(ProgrammingContext& ctx, ProgrammerUtilities* utilities, ProgrammerPanel& panel,
                const ModeSettings& settings);
// the family button: the next family picture, only while the mode button is
// disabled (no HID programmer and no USBasp-compatible device).
void CycleFamily(ProgrammingContext& ctx, ProgrammerPanel& panel);
// PowerOn and PowerSelect as the panel has them ticked, and "Hardware SN":
// the reply's number goes to the panel's label. Nothing without the programmer.
bool SwitchTargetPower(ProgrammingContext& ctx, ProgrammerUtilities* utilities, ProgrammerPanel& panel);
bool SwitchSupply(ProgrammingContext& ctx, ProgrammerUtilities* utilities, ProgrammerPanel& panel);
bool ReadHardwareSerialNumber(ProgrammingContext& ctx, ProgrammerUtilities* utilities, ProgrammerPanel& panel);

}  // namespace quorvel
