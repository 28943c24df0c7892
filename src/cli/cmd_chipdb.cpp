// Chip database commands: the chip list and one chip's description.
#include <cstdio>
#include <string>
#include <vector>

#include "chipdb/catalogue.h"
#include "chipdb/data_folder.h"
#include "cli/chip_select.h"
#include "cli/options.h"

namespace quorvel::cli {
namespace {

// Formats each byte as two uppercase hex digits separated by single spaces; for example
// {0x50,0x00,0x01,0xFF} gives "50 00 01 FF". The 4-byte buffer fits two digits plus the
// terminator.
std::string Hex(const uint8_t* bytes, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", bytes[i]);
    if (i) s += ' ';
    s += b;
  }
  return s;
}

// Kinds 0 to 3 map to low, high, extended and lock; any other value prints "?".
const char* KindName(uint8_t kind) {
  static const char* kNames[] = {"low", "high", "extended", "lock"};
  return kind < 4 ? kNames[kind] : "?";
}

// The menu path "class / type" of a catalogue entry.
std::string MenuPath(const chipdb::CatalogueMenu& menu, int entry) {
  // Returns the first class and type whose parts include the entry, searching classes, then types,
  // then parts. An entry that appears in no part gives an empty path.
  for (const auto& cls : menu.classes)
    for (const auto& type : cls.types)
      for (const auto& part : type.parts)
        if (part.entry == entry) return cls.caption + " / " + type.caption;
  return "";
}

}  // namespace

int RunChips(Session& session, const std::vector<std::string>& args) {
  const Command& self = *FindCommand("chips");
  bool exportFile = false;
  for (size_t i = 0; i < args.size(); ++i) {
    // Only --export, recognised as an option, is accepted; a repeated --export is harmless. Any
    // other word stops the command with a usage error before the catalogue is read.
    if (args[i] == "--export" && IsCommandOption(session, args, i)) exportFile = true;
    else return UsageError(self, "unexpected argument " + args[i]);
  }
  // The catalogue alone: no programming context is needed to list it.
  const std::string dataDir = chipdb::FindDataFolder(session.Options().dataDir);
  // The list is sized to kChipListSize before loading, so LoadCatalogue fills it in place.
  std::vector<TChipInfoHead> chipList(kChipListSize);
  chipdb::ChipSelector selector;
  chipdb::CatalogueMenu menu;
  if (chipdb::LoadCatalogue(session.Port(), dataDir, chipList, selector, menu) == 0) {
    std::fprintf(stderr, "quorvel-cli: no chip catalogue in %s (config.xml missing or empty; see --data)\n",
                 dataDir.c_str());
    return kExitFailed;
  }
  const std::string text = chipdb::ChipListText(selector, "\n");
  std::fwrite(text.data(), 1, text.size(), stdout);
  // The list has already been printed by this point, so a failed export still shows it but exits
  // with kExitFailed.
  if (exportFile && !chipdb::WriteChipList(selector)) {
    std::fprintf(stderr, "quorvel-cli: cannot write chiplist.txt in the current folder\n");
    return kExitFailed;
  }
  return kExitDone;
}

int RunChip(Session& session, const std::vector<std::string>& args) {
  const Command& self = *FindCommand("chip");
  // Exactly one name is accepted: none and several give different usage messages.
  if (args.size() != 1) return UsageError(self, args.empty() ? "no chip named" : "one chip name expected");
  chipdb::ChipDatabase db;
  int status = kExitDone;
  // On failure the message has already been printed, and status holds what SelectChipToDescribe
  // stored.
  if (!SelectChipToDescribe(session, db, args[0], &status)) return status;
  ProgrammingContext& ctx = session.Context();

  // Relies on a successful selection having set CurrentChip.
  const TChipInfoHead& head = *ctx.CurrentChip;
  const TChipInfo& info = ctx.ChipInfo;
  const bool zh = ctx.ChineseUi != 0;
  std::printf("Name:           %s\n", head.Name.c_str());
  std::printf("Catalogue:      %s (entry %d)\n", MenuPath(db.menu, db.selector.itemIndex).c_str(),
              db.selector.itemIndex);
  // A prgClass of 2 is marked as high-voltage only.
  std::printf("prgClass:       %d%s\n", head.prgClass, head.prgClass == 2 ? " (high-voltage only)" : "");
  std::printf("ChipClass:      %d\nSubClass:       %d\nZIFNO:          %d\n", head.ChipClass, head.SubClass,
              head.ZIFNO);
  std::printf("flashsize:      %d\npagesize:       %u\n", head.flashsize, head.pagesize);
  std::printf("XmlName:        %s\n", head.XmlName.c_str());
  std::printf("EepromSize:     %u\nEepromPageSize: %u\n", info.EepromSize, info.EepromPageSize);
  std::printf("Delays (ms):    WD_Flash %u, WD_EEPROM %u, WD_ERASE %u, WD_FUSE %u, WD_LOCK %u, WD_RESET %u\n",
              info.WD_Flash, info.WD_EEPROM, info.WD_ERASE, info.WD_FUSE, info.WD_LOCK, info.WD_RESET);
  std::printf("Signature:      %s\n", db.view.signature.c_str());
  std::printf("CalibMask:      %02X\n", info.CalibMask);
  // Bits 0 to 3 of CalibMask choose which OCEntry lines print; for example, a mask of 0x05 prints
  // entries 0 and 2.
  for (int i = 0; i < 4; ++i)
    if ((info.CalibMask >> i) & 1) std::printf("OCEntry[%d]:     %s\n", i, info.OCEntry[i].c_str());
  std::printf("FuseCount:      %u\n", info.FuseCount);
  // At most three fuse kinds (low, high, extended) are listed, however large FuseCount is. The
  // lock line is separate and appears only when the part offers the LockChip command.
  for (int k = 0; k < info.FuseCount && k < 3; ++k)
    std::printf("Fuse %-9s  read %s (reply byte %u), write %s (value byte %u), mask %02X, default %02X\n",
                KindName(static_cast<uint8_t>(k)), Hex(info.FuseRCMD[k].data(), 4).c_str(), info.FuseRPos,
                Hex(info.FuseWCMD[k].data(), 4).c_str(), info.FuseWPos, info.FuseProgMask[k], info.FuseDefault[k]);
  if (db.commands.HasCommand(chipdb::CommandId::LockChip))
    std::printf("Lock            read %s (reply byte %u), write %s (value byte %u)\n",
                Hex(info.LockRCMD.data(), 4).c_str(), info.LockRPos, Hex(info.LockWCMD.data(), 4).c_str(),
                info.LockWPos);
  std::printf("Fuse values:    %s (Prewritten Fuse and Program Fuse), lock 0x%X\n", db.view.fuseVal1.c_str(),
              ctx.LockWriteValue);

  std::printf("Commands:      ");
  // Each caption is printed with a leading space and a comma before all but the first, giving
  // "Commands:       A, B".
  for (size_t i = 0; i < db.commands.buttons.size(); ++i)
    std::printf("%s %s", i ? "," : "", Tr(db.commands.buttons[i].caption, zh));
  std::printf("\nEnabled:       ");
  bool first = true;
  // Every one of the kControlCount controls is checked; `first` suppresses the comma before the
  // first enabled name.
  for (size_t c = 0; c < chipdb::kControlCount; ++c)
    if (db.commands.enabled[c]) {
      std::printf("%s %s", first ? "" : ",", chipdb::ControlName(static_cast<chipdb::Control>(c)));
      first = false;
    }
  std::printf("\n");

  static const char* kGroups[] = {"Low", "High", "Extended", "Lock"};
  // Each of the four groups prints bits 7 down to 0, with a disabled bit shown as "-".
  for (int g = 0; g < 4; ++g) {
    std::string names;
    for (int b = 7; b >= 0; --b) {
      const chipdb::BitBox& box = db.fuseDialog.boxes[g][b];
      names += (b == 7 ? "" : " ") + (box.enabled ? box.caption : std::string("-"));
    }
    std::printf("%-9s bits:  %s\n", kGroups[g], names.c_str());
  }
  std::printf("Navigation (%zu):\n", db.fuseDialog.lines.size());
  // NavigationEntries is read at the same index as lines, so it must hold at least lines.size()
  // entries.
  for (size_t i = 0; i < db.fuseDialog.lines.size(); ++i) {
    const chipdb::NavigationEntry& e = db.fuseDialog.NavigationEntries[i];
    std::printf("  %-8s mask %02X value %02X  %s\n", KindName(e.kind), e.mask, e.value,
                db.fuseDialog.lines[i].text.c_str());
  }
  return kExitDone;
}

}  // namespace quorvel::cli
