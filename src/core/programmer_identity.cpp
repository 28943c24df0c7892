/*
 * Identifies the attached programmer and keeps the "Programmer" panel state in step with it. Each
 * public routine starts with FindProgrammer on the HID utilities. When that succeeds, the routine
 * exchanges one utility command and closes the device. Most routines then call Publish, so the
 * context's high-voltage option and cable kind follow the panel's mode and family images. Without
 * the HID programmer, IdentifyProgrammer opens a USB identity programmer and picks the family from
 * the device kind it reports. CycleFamily steps the family only while the mode button is disabled.
 */
#include "core/programmer_identity.h"

#include <algorithm>
#include <cstdio>

#include "core/engine.h"
#include "core/programmer_texts.h"

namespace quorvel {
namespace {

constexpr const char* kTitle = "Quorvel (Ver 2.12)";

// The images ConnectProgrammer reads.
void Publish(ProgrammingContext& ctx, const ProgrammerPanel& panel) {
  // The mode image is copied as it stands; the panel uses 1 for high-voltage mode.
  ctx.Options.highVoltage = panel.modeImage;
  // Only family images 4 and 5 select a cable; the USB families 2 and 3, and any other value,
  // leave CableKind::None for ConnectProgrammer.
  ctx.Cable.kind = panel.familyImage == 4   ? CableKind::Parallel
                   : panel.familyImage == 5 ? CableKind::Serial
                                            : CableKind::None;
}

// A null utilities pointer counts as no programmer, so callers may dereference `u` only after this
// returns true.
bool FindProgrammer(ProgrammerUtilities* u) { return u && u->FindProgrammer(); }

}  // namespace

// Padded and Dashed both give 72 characters: 18 + 54 spaces, or 18 + "-" + 53 spaces.
std::string WindowTitle(TitleKind kind) {
  std::string title = kTitle;
  switch (kind) {
    case TitleKind::Plain: break;
    case TitleKind::Padded: title.append(54, ' '); break;
    case TitleKind::Dashed:
      title += '-';
      title.append(53, ' ');
      break;
  }
  return title;
}

const char* SpeedHint(int position) {
  // Out-of-range positions return an empty string instead of indexing past the five-entry table;
  // position 1 reads index 0.
  if (position < 1 || position > 5) return "";
  return txt::kSpeedHints[position - 1];
}

std::string IdentifyProgrammer(ProgrammingContext& ctx, ProgrammerUtilities* u, ProgrammerPanel& panel,
                               const ModeSettings& settings, const std::string& logTop) {
  if (!FindProgrammer(u)) {
    // A USBasp-compatible device tells its firmware kind when it opens.
    Programmer* p = OpenProgrammer(ctx, Purpose::UsbIdentity);
    // A failed open is treated like device kind -1, which means nothing was found.
    const int r = p ? p->Traits().deviceKind : -1;
    ctx.UsbDeviceKind = r > 0 ? r : 0;
    ctx.IsHvModel = 0;
    // With no device, the family image keeps whatever the operator last cycled to, so Publish
    // still derives a cable kind from it.
    if (r <= 0) {
      panel.modeEnabled = false;
    } else if (r == 1) {
      panel.familyImage = 2;
      panel.title = TitleKind::Plain;
      panel.modeEnabled = true;
    } else {
      panel.familyImage = 3;
      panel.title = TitleKind::Padded;
      panel.modeEnabled = true;
    }
    panel.modeImage = 0;
    Publish(ctx, panel);
    // Nothing is logged on the fallback path, so the caller gets an empty line.
    return {};
  }
  panel.modeEnabled = true;
  ctx.UsbDeviceKind = 0;
  const UtilityReply reply = u->Identify();
  const Text* model = &txt::kModelHv;
  // High-voltage models report their version in the high nibble, so byte 0x23 logs "Ver:1.2". ISP
  // models use the whole byte, so byte 7 logs "Ver:1.7".
  int version = reply.version >> 4;
  // A reply that could not be read carries the high-voltage flag, so it also lands here, with the
  // power boxes disabled.
  if (reply.highVoltage) {
    panel.modeImage = 1;
    panel.powerEnabled = false;
    ctx.IsHvModel = 1;
  } else if (reply.version < 16) {
    model = &txt::kModelIsp;
    version = reply.version;
    ctx.IsHvModel = 0;
    panel.modeImage = 0;
    panel.powerEnabled = true;
  } else {
    ctx.IsHvModel = 1;
    panel.modeImage = 0;
    panel.powerEnabled = true;
  }
  // With "Program Mode" set, the stored Mode Select picture overrides the mode the device
  // reported.
  if (settings.programMode) panel.modeImage = settings.modeSelect;
  u->Close();
  panel.familyImage = 2;
  panel.title = TitleKind::Plain;
  // Both power boxes are unticked on every successful identify.
  panel.powerChecked = false;
  panel.supplyChecked = false;
  Publish(ctx, panel);

  char versionText[32];
  std::snprintf(versionText, sizeof versionText, ctx.T(txt::kModelVersion), version);
  const std::string line = FormatLogLine(std::string(ctx.T(*model)) + versionText);
  // A line equal to the log's top line is not logged again, so repeated identifies add one entry
  // only.
  if (line == logTop) return {};
  ctx.Port().InsertLogLine(line, LogColour::Default);
  return line;
}

bool SwitchMode(ProgrammingContext& ctx, ProgrammerUtilities* u, ProgrammerPanel& panel, const ModeSettings& settings) {
  // Without the programmer, the mode falls back to normal and the power boxes are disabled before
  // returning false.
  if (!FindProgrammer(u)) {
    panel.modeImage = 0;
    panel.powerEnabled = false;
    Publish(ctx, panel);
    return false;
  }
  panel.modeEnabled = true;
  if (settings.programMode) {
    // In "Program Mode" only the picture flips; the device receives no mode command, though it is
    // still closed.
    panel.modeImage = panel.modeImage == 1 ? 0 : 1;
  } else {
    // The request is for the other mode, and leaving for high voltage unticks both power boxes
    // first.
    const bool toHighVoltage = panel.modeImage != 1;
    if (toHighVoltage) {
      panel.powerChecked = false;
      panel.supplyChecked = false;
    }
    // The reply decides the picture, not the request, so a refused switch shows the mode the
    // device actually kept.
    if (u->SetMode(toHighVoltage).highVoltage) {
      panel.modeImage = 1;
      panel.powerChecked = false;
      panel.supplyChecked = false;
      panel.powerEnabled = false;
    } else {
      panel.modeImage = 0;
      panel.powerEnabled = true;
    }
  }
  u->Close();
  Publish(ctx, panel);
  return true;
}

void CycleFamily(ProgrammingContext& ctx, ProgrammerPanel& panel) {
  // While the mode button is enabled, a programmer decides the family, so the button does nothing.
  if (panel.modeEnabled) return;
  // 2 maker's USB → 3 USBasp → 4 parallel → 5 serial → 2, each with its title form.
  struct Step {
    int from, to;
    TitleKind title;
  };
  static constexpr Step kCycle[] = {
      {2, 3, TitleKind::Dashed}, {3, 4, TitleKind::Padded}, {4, 5, TitleKind::Padded}, {5, 2, TitleKind::Plain}};
  const auto step =
      std::find_if(std::begin(kCycle), std::end(kCycle), [&](const Step& s) { return s.from == panel.familyImage; });
  // A family image not in the table, such as 0, leaves the panel unchanged and unpublished.
  if (step == std::end(kCycle)) return;
  panel.familyImage = step->to;
  panel.title = step->title;
  Publish(ctx, panel);
}

bool SwitchTargetPower(ProgrammingContext& /*ctx*/, ProgrammerUtilities* u, ProgrammerPanel& panel) {
  if (!FindProgrammer(u)) return false;
  // The command is told whether the mode picture shows high voltage and whether PowerOn is ticked;
  // the reply's number is shown in decimal.
  panel.numberLabel = std::to_string(u->TargetPower(panel.modeImage == 1, panel.powerChecked).number);
  u->Close();
  return true;
}

bool SwitchSupply(ProgrammingContext& /*ctx*/, ProgrammerUtilities* u, ProgrammerPanel& panel) {
  if (!FindProgrammer(u)) return false;
  // The PowerSelect tick is passed as the 3.3 V choice.
  panel.numberLabel = std::to_string(u->Supply(panel.supplyChecked).number);
  u->Close();
  return true;
}

bool ReadHardwareSerialNumber(ProgrammingContext& /*ctx*/, ProgrammerUtilities* u, ProgrammerPanel& panel) {
  if (!FindProgrammer(u)) return false;
  panel.numberLabel = std::to_string(u->HardwareSerialNumber().number);
  u->Close();
  return true;
}

}  // namespace quorvel
