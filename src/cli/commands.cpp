/*
 * Holds the one table of commands the command line dispatches through: each row gives a command's
 * name, its usage text, a line of description and the function that runs it. main finds a row
 * through FindCommand and refuses options after the command when the row's usage contains neither
 * "--" nor "OPTIONS". It then builds a Session from the global options and passes the parsed
 * arguments to the row's function, whose return value goes to Session::Finish for the exit status.
 * help prints the same name and usage texts, so changing a usage string changes both the help and
 * which options main lets through.
 */
#include "cli/session.h"

namespace quorvel::cli {

// Each area keeps its commands in its own file and adds one line here.
int RunVersion(Session& session, const std::vector<std::string>& args);
// Each of the 36 runners declared here is bound to exactly one row of the table below; each takes
// the Session main builds and the arguments main passes, and returns the status main hands on.
int RunHelp(Session& session, const std::vector<std::string>& args);
int RunConvert(Session& session, const std::vector<std::string>& args);
int RunChecksum(Session& session, const std::vector<std::string>& args);
// The chips row's usage "[--export]" contains "--", so main passes command options on to this
// runner instead of rejecting them.
int RunChips(Session& session, const std::vector<std::string>& args);
int RunChip(Session& session, const std::vector<std::string>& args);
int RunFuses(Session& session, const std::vector<std::string>& args);
int RunSignature(Session& session, const std::vector<std::string>& args);
// The erase row's usage is empty, so any option written after erase fails in main with "unknown
// option ..." before a Session is built.
int RunErase(Session& session, const std::vector<std::string>& args);
int RunBlankCheck(Session& session, const std::vector<std::string>& args);
int RunReadFlash(Session& session, const std::vector<std::string>& args);
int RunReadEeprom(Session& session, const std::vector<std::string>& args);
// write-flash and write-eeprom name --no-verify in their usage, which is what lets main pass that
// option on to them.
int RunWriteFlash(Session& session, const std::vector<std::string>& args);
int RunVerifyFlash(Session& session, const std::vector<std::string>& args);
int RunWriteEeprom(Session& session, const std::vector<std::string>& args);
int RunVerifyEeprom(Session& session, const std::vector<std::string>& args);
// read-fuses' "[--explain]" likewise opens it to command options.
int RunReadFuses(Session& session, const std::vector<std::string>& args);
int RunWriteFuses(Session& session, const std::vector<std::string>& args);
int RunReadLock(Session& session, const std::vector<std::string>& args);
// write-lock's "VALUE [--no-verify]" lets --no-verify through, while read-lock's empty usage
// refuses every option.
int RunWriteLock(Session& session, const std::vector<std::string>& args);
int RunReadCalibration(Session& session, const std::vector<std::string>& args);
int RunTargetSerial(Session& session, const std::vector<std::string>& args);
int RunProgrammers(Session& session, const std::vector<std::string>& args);
int RunIdentify(Session& session, const std::vector<std::string>& args);
int RunHvMode(Session& session, const std::vector<std::string>& args);
int RunPower(Session& session, const std::vector<std::string>& args);
int RunSupply(Session& session, const std::vector<std::string>& args);
int RunHardwareSn(Session& session, const std::vector<std::string>& args);
int RunFirmwareUpdate(Session& session, const std::vector<std::string>& args);
// auto's usage holds the word OPTIONS, which alone lets command options through; gang, project,
// write-fuses and image pass main's check the same way.
int RunAuto(Session& session, const std::vector<std::string>& args);
int RunProject(Session& session, const std::vector<std::string>& args);
int RunImage(Session& session, const std::vector<std::string>& args);
int RunPinTest(Session& session, const std::vector<std::string>& args);
int RunDoctor(Session& session, const std::vector<std::string>& args);
int RunGang(Session& session, const std::vector<std::string>& args);
int RunProduction(Session& session, const std::vector<std::string>& args);

// Returns the table built on the first call; the function-local static is initialised once even
// when several threads call at the same time, and it lives until the program ends, so callers may
// keep pointers to its rows, as main does.
const std::vector<Command>& Commands() {
  // Rows are aggregates in field order name, usage, text, runner. For example "read-flash [OUT]"
  // takes a file name but no options, while "write-flash IN [--no-verify]" lets --no-verify reach
  // the runner.
  static const std::vector<Command> commands = {
      {"help", "[COMMAND]", "list the commands, or show one command's usage", RunHelp},
      {"version", "", "print the program's version", RunVersion},
      {"convert", "[--eeprom] IN OUT", "load IN into the Flash (or EEPROM) buffer and save it as OUT", RunConvert},
      {"checksum", "FILE", "load FILE as Load Flash does and show its size (of --chip) and checksum labels",
       RunChecksum},
      {"chips", "[--export]", "list the catalogue's chips in selector order (--export: also write chiplist.txt)",
       RunChips},
      {"chip", "NAME", "show a chip's catalogue entry, part description, commands and fuse navigation", RunChip},
      {"fuses", "PART LOW [HIGH [EXT]]", "show the named settings of fuse bytes of a part (no programmer needed)",
       RunFuses},
      {"programmers", "", "list the programmers attached, with their ids and what each can do", RunProgrammers},
      {"doctor", "", "say what keeps this user from each programmer family, and the commands that fix it", RunDoctor},
      {"identify", "", "say which programmer is attached: the HID model, its version and mode", RunIdentify},
      {"hv-mode", "on|off", "switch the HID programmer to high-voltage (TQ-418 only) or ISP mode", RunHvMode},
      {"power", "on|off", "switch the target power of the HID programmer (--hv: in high-voltage mode)", RunPower},
      {"supply", "3.3|5", "choose the HID programmer's target supply voltage", RunSupply},
      {"hardware-sn", "", "print the HID programmer's hardware serial number", RunHardwareSn},
      {"firmware-update", "FILE", "write FILE (.bin, .hex, .src, .rom) into the HID programmer as its new firmware",
       RunFirmwareUpdate},
      {"signature", "", "read the chip's signature and compare it with the part's", RunSignature},
      {"erase", "", "erase the chip", RunErase},
      {"blank-check", "", "check that the chip's Flash is blank", RunBlankCheck},
      {"read-flash", "[OUT]", "read the Flash (and save its data to OUT)", RunReadFlash},
      {"read-eeprom", "[OUT]", "read the EEPROM (and save its data to OUT)", RunReadEeprom},
      {"write-flash", "IN [--no-verify]", "load IN as Load Flash does, write it to the chip and read it back",
       RunWriteFlash},
      {"verify-flash", "IN", "load IN as Load Flash does and verify the chip against it", RunVerifyFlash},
      {"write-eeprom", "IN [--no-verify]", "load IN as Load Eeprom does, write it to the chip and read it back",
       RunWriteEeprom},
      {"verify-eeprom", "IN", "load IN as Load Eeprom does and verify the chip against it", RunVerifyEeprom},
      {"read-fuses", "[--explain]", "read the fuse bytes (--explain: with their named settings)", RunReadFuses},
      {"write-fuses", "LOW[,HIGH[,EXT]]|NAME=VALUE,...|FILE.elf [OPTIONS]",
       "write fuse bytes, named settings (over the chip's fuses or the part's --defaults) or an ELF program's fuses, "
       "and read them back (--no-verify: not); settings that lock the chip out of serial programming need "
       "--force-fuses",
       RunWriteFuses},
      {"read-lock", "", "read the lock byte", RunReadLock},
      {"write-lock", "VALUE [--no-verify]", "write the lock byte and read it back", RunWriteLock},
      {"read-calibration", "", "read the oscillator calibration bytes", RunReadCalibration},
      {"target-serial", "", "read the target's serial bytes (high-voltage programmer)", RunTargetSerial},
      {"auto", "[STEPS] [VALUES] [OPTIONS]",
       "run the Auto chain. STEPS: --reload --signature --erase --prewrite-fuses --blank-check --write-flash "
       "--verify-flash --write-eeprom --verify-eeprom --write-fuses --lock; VALUES: --fuses LOW[,HIGH[,EXT]] "
       "--pre-fuses LOW[,HIGH[,EXT]] --lock-value V; OPTIONS: --flash F --eeprom F "
       "--serial [N]@ADDR[:FORM][:width=W][:step=S][:MEMORY] (FORM le, be, dec, hex or bcd; MEMORY flash or "
       "eeprom) --serial-list F "
       "--calibration SLOT@ADDR --project F --save-project --log F --db FILE|URL --lot L --station S --operator O "
       "--count N --wait-insert (between devices: poll until the chip was changed instead of asking) "
       "(see 'Production runs' in the README)",
       RunAuto},
      {"gang", "--all|--programmer ID... auto [STEPS] [VALUES] [OPTIONS]",
       "run the Auto chain on several programmers at once, one device each, with serial numbers from one counter; "
       "one result line per programmer, exit status 0 only when all passed",
       RunGang},
      {"project", "show FILE | save FILE [OPTIONS] | lock FILE [FILES]",
       "print a project file's record, write one from the options, or lock it (and files it runs with) against "
       "changes",
       RunProject},
      {"production", "report --db FILE|URL | export --db FILE|URL --csv OUT",
       "print the yield per lot and day and the failures by step of a production record, or write its devices as "
       "the --log CSV",
       RunProduction},
      {"image", "write [OPTIONS] [--count N] [--force-fuses] | erase | read OUT",
       "write the offline image of the data and steps given (N: programming count; fuse values that lock a "
       "chip out are refused without --force-fuses), erase it, or read it back",
       RunImage},
      {"pin-test", "--socket N | --isp N | --sweep",
       "drive socket pin N (--hv) or ISP line N and print its state (0 releases), or sweep the socket pins",
       RunPinTest},
  };
  return commands;
}

}  // namespace quorvel::cli
