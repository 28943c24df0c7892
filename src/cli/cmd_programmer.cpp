// The HID programmer's own commands: identify, hv-mode, power, supply,
// hardware-sn and firmware-update. Each runs in the operation frame like the
// device commands, without a chip, and says on the terminal what the window
// shows in its "Programmer" group.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/session.h"
#include "core/firmware_update.h"
#include "core/operation.h"
#include "core/programmer_identity.h"
#include "core/texts.h"
#include "files/buffer_files.h"
#include "files/line_reader.h"

namespace quorvel::cli {
namespace {

// Message that Missing prints whenever a programmer step reports failure. identify prints its own,
// wider message instead, because it also looks for USBasp-compatible devices.
constexpr const char* kNoHidProgrammer = "no TQ-417 / TQ-418 programmer found";

// Turns the operation frame's outcome into the process exit code. Every outcome other than Done or
// Cancelled counts as a failure.
int Exit(Outcome outcome) {
  switch (outcome) {
    case Outcome::Done: return kExitDone;
    case Outcome::Cancelled: return kExitCancelled;
    default: return kExitFailed;
  }
}

// Runs `body` (true: done) in the operation frame with the station's
// programmer utilities; -1 from Prepare-like checks is handled by the caller.
template <typename Body>
int RunWithUtilities(Session& session, const Command& self, Body body) {
  // A non-negative status from OpenHardware means the command must end now with that code. A
  // negative one means the hardware is open and the body may run.
  if (const int status = session.OpenHardware(self); status >= 0) return status;
  ProgrammingContext& ctx = session.Context();
  // The --hv option is stored in the context before the frame runs, so the power command can start
  // from that mode.
  ctx.Options.highVoltage = session.Options().hv ? 1 : 0;
  const auto utilities = session.Station().Utilities();
  // kAnyChip lets the frame run with no chip selected. The body's bool decides whether the outcome
  // is Done.
  const Outcome outcome = OperationFrame::Run(
      ctx, [&] { return body(ctx, utilities.get()); }, OperationFrame::kAnyChip);
  return Exit(outcome);
}

void Missing(const Command& self) { std::fprintf(stderr, "quorvel-cli %s: %s\n", self.name, kNoHidProgrammer); }

// on|off, 3.3|5: the index of `text` among `words`, or -1.
int Choice(const std::vector<std::string>& args, std::initializer_list<const char*> words) {
  // Exactly one argument is accepted; none or several give -1, which callers turn into a usage
  // error. For example, the argument "on" matched against {"off", "on"} gives 1.
  if (args.size() != 1) return -1;
  int i = 0;
  for (const char* w : words) {
    if (args[0] == w) return i;
    ++i;
  }
  return -1;
}

// Only modeImage 1 reads as high-voltage; 0 and every other value are reported as ISP.
const char* ModeName(const ProgrammerPanel& panel) { return panel.modeImage == 1 ? "high-voltage" : "ISP"; }

}  // namespace

int RunIdentify(Session& session, const std::vector<std::string>& args) {
  const Command& self = *FindCommand("identify");
  if (!args.empty()) return UsageError(self, "takes no arguments");
  return RunWithUtilities(session, self, [&](ProgrammingContext& ctx, ProgrammerUtilities* u) {
    ProgrammerPanel panel;
    IdentifyProgrammer(ctx, u, panel, {});
    // After IdentifyProgrammer, a false modeEnabled is taken to mean that neither a HID programmer
    // nor a USBasp-compatible device answered.
    if (!panel.modeEnabled) {
      std::fprintf(stderr,
                   "quorvel-cli identify: no TQ-417 / TQ-418 programmer and no USBasp-compatible device found\n");
      return false;
    }
    // Only UsbDeviceKind values 1 to 3 index this table, so entry 0 is never printed. Any other
    // kind falls through to the mode line.
    static const char* const kinds[] = {"", "ROVerev", "USBasp", "RUDura"};
    if (ctx.UsbDeviceKind >= 1 && ctx.UsbDeviceKind <= 3)
      std::printf("USBasp-compatible programmer (%s firmware)\n", kinds[ctx.UsbDeviceKind]);
    else std::printf("mode: %s\n", ModeName(panel));
    std::fflush(stdout);
    return true;
  });
}

int RunHvMode(Session& session, const std::vector<std::string>& args) {
  const Command& self = *FindCommand("hv-mode");
  // The order of the words makes the index the flag: "off" gives 0 and "on" gives 1.
  const int on = Choice(args, {"off", "on"});
  if (on < 0) return UsageError(self, "needs on or off");
  return RunWithUtilities(session, self, [&](ProgrammingContext& ctx, ProgrammerUtilities* u) {
    ProgrammerPanel panel;
    panel.modeImage = on ? 0 : 1;  // the mode button asks for the other mode
    if (!SwitchMode(ctx, u, panel, {})) {
      Missing(self);
      return false;
    }
    // After SwitchMode, panel.modeImage is read as the mode the programmer is in now. It is
    // printed even when it differs from the request.
    std::printf("mode: %s\n", ModeName(panel));
    std::fflush(stdout);
    // For example, a request for on whose programmer stays in ISP leaves modeImage 0. Then (0 ==
    // 1) != (1 == 1) holds, so the TQ-418 hint is printed and the command fails.
    if ((panel.modeImage == 1) != (on == 1)) {
      std::fprintf(stderr, "quorvel-cli hv-mode: the programmer stayed in %s mode%s\n", ModeName(panel),
                   on ? " (only the TQ-418 has the high-voltage mode)" : "");
      return false;
    }
    return true;
  });
}

int RunPower(Session& session, const std::vector<std::string>& args) {
  const Command& self = *FindCommand("power");
  const int on = Choice(args, {"off", "on"});
  if (on < 0) return UsageError(self, "needs on or off");
  return RunWithUtilities(session, self, [&](ProgrammingContext& ctx, ProgrammerUtilities* u) {
    ProgrammerPanel panel;
    // Starts from the mode that the --hv option put into the context.
    panel.modeImage = ctx.Options.highVoltage;
    panel.powerChecked = on == 1;
    if (!SwitchTargetPower(ctx, u, panel)) {
      Missing(self);
      return false;
    }
    std::printf("target power %s: %s\n", on ? "on" : "off", panel.numberLabel.c_str());
    std::fflush(stdout);
    return true;
  });
}

int RunSupply(Session& session, const std::vector<std::string>& args) {
  const Command& self = *FindCommand("supply");
  // "5" gives 0 and "3.3" gives 1, so supplyChecked is true only for 3.3 V.
  const int choice = Choice(args, {"5", "3.3"});
  if (choice < 0) return UsageError(self, "needs 3.3 or 5");
  return RunWithUtilities(session, self, [&](ProgrammingContext& ctx, ProgrammerUtilities* u) {
    ProgrammerPanel panel;
    panel.supplyChecked = choice == 1;
    if (!SwitchSupply(ctx, u, panel)) {
      Missing(self);
      return false;
    }
    std::printf("target supply %s V: %s\n", choice ? "3.3" : "5", panel.numberLabel.c_str());
    std::fflush(stdout);
    return true;
  });
}

int RunHardwareSn(Session& session, const std::vector<std::string>& args) {
  const Command& self = *FindCommand("hardware-sn");
  if (!args.empty()) return UsageError(self, "takes no arguments");
  return RunWithUtilities(session, self, [&](ProgrammingContext& ctx, ProgrammerUtilities* u) {
    ProgrammerPanel panel;
    if (!ReadHardwareSerialNumber(ctx, u, panel)) {
      Missing(self);
      return false;
    }
    std::printf("%s\n", panel.numberLabel.c_str());
    std::fflush(stdout);
    return true;
  });
}

int RunFirmwareUpdate(Session& session, const std::vector<std::string>& args) {
  const Command& self = *FindCommand("firmware-update");
  if (args.size() != 1) return UsageError(self, "needs one firmware file");
  // The hardware is opened here directly, not through RunWithUtilities, because the file must be
  // loaded and checked before the frame runs.
  if (const int status = session.OpenHardware(self); status >= 0) return status;
  ProgrammingContext& ctx = session.Context();
  // Bytes that the file does not cover stay 0xFF.
  std::vector<uint8_t> image(kFirmwareImageSize, 0xFF);
  const int32_t length = LoadBufferFile(ctx, args[0], image.data(), image.size());
  // An error already shown on the port ends the command without a second message.
  if (session.Port().ErrorShown()) return kExitFailed;
  if (length <= 0) {
    // The readers pass over a file they cannot open without a word.
    if (const int fd = files::OpenForReading(args[0]); fd < 0) {
      // A length of zero or less only fails when the file cannot be opened. The errno from that
      // open is what gets reported.
      ShowCantOpenFile(ctx, args[0], errno);
      return kExitFailed;
    } else {
      ::close(fd);
    }
  }
  const auto utilities = session.Station().Utilities();
  FirmwareUpdateResult result = FirmwareUpdateResult::Done;
  const Outcome outcome = OperationFrame::Run(
      ctx,
      [&] {
        result = UpdateFirmware(ctx, utilities.get(), image, static_cast<size_t>(length));
        return result == FirmwareUpdateResult::Done;
      },
      OperationFrame::kAnyChip);
  if (outcome == Outcome::Done) {
    // Blocks are counted as 128 bytes, rounded up: 1000 bytes gives (1000 + 127) / 128 = 8 blocks.
    std::printf("firmware updated: %d bytes in %d blocks\n", length, (length + 127) / 128);
    std::fflush(stdout);
  }
  return Exit(outcome);
}

}  // namespace quorvel::cli
