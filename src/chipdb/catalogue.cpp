/*
 * Builds the part catalogue from config.xml and runs part selection over it. LoadCatalogue fills
 * three parallel structures in one pass: ChipList entry n, selector item n and a menu part
 * pointing at entry n, so a selector index is also a ChipList index. SelectPart then uses the
 * selector's index to set the context's current chip, load its language-specific part description
 * and refresh the fuse, calibration, size and signature texts. The catalogue must be loaded before
 * any selection; ComboBox1DropDown saves the index that SelectPart falls back to.
 */
#include "chipdb/catalogue.h"

#include <cstdio>

#include "chipdb/data_folder.h"
#include "chipdb/numbers.h"
#include "core/texts.h"

namespace quorvel::chipdb {
namespace {

// ASCII only: bytes outside 'A'..'Z' are compared exactly as they are.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

}  // namespace

size_t LoadCatalogue(const XMLFile& doc, std::vector<TChipInfoHead>& chipList, ChipSelector& selector,
                     CatalogueMenu& menu) {
  size_t n = 0;
  // Numbering must be contiguous: the first missing CLASSi, TYPEj or PARTk ends that level, so
  // CLASS3 is never read when CLASS2 is absent.
  for (int i = 0;; ++i) {
    const std::string cls = "CLASS" + std::to_string(i);
    if (!doc.Exists(cls)) break;
    MenuClass& menuClass = menu.classes.emplace_back();
    menuClass.caption = doc.GetValue(cls + "\\NAME");
    for (int j = 0;; ++j) {
      const std::string type = cls + "\\TYPE" + std::to_string(j);
      if (!doc.Exists(type)) break;
      MenuType& menuType = menuClass.types.emplace_back();
      menuType.caption = doc.GetValue(type + "\\NAME");
      for (int k = 0;; ++k) {
        const std::string part = type + "\\PART" + std::to_string(k);
        if (!doc.Exists(part)) break;
        // Continuing rather than breaking keeps walking the document, so later classes and types
        // still get (possibly empty) menu entries while their parts are left out of the list,
        // selector and menu alike.
        if (n >= chipList.size()) continue;  // the list is full: later parts are dropped
        TChipInfoHead& head = chipList[n];
        head.Name = doc.GetValue(part + "\\NAME");
        head.prgClass = AtolValue(doc.GetValue(part + "\\prgClass"));
        head.ChipClass = AtolValue(doc.GetValue(part + "\\ChipClass"));
        head.SubClass = AtolValue(doc.GetValue(part + "\\SubClass"));
        head.ZIFNO = AtolValue(doc.GetValue(part + "\\ZIFNO"));
        head.flashsize = AtolValue(doc.GetValue(part + "\\flashsize"));
        head.pagesize = static_cast<uint16_t>(AtolValue(doc.GetValue(part + "\\pagesize")));
        head.XmlName = doc.GetValue(part + "\\XmlName");
        // Menu entry and selector position both equal n, keeping selector item n paired with
        // ChipList[n].
        menuType.parts.push_back({head.Name, static_cast<int>(n)});
        // For example, prgClass 2 gives icon 24, which SelectPart treats as a high-voltage-only
        // part.
        selector.items.push_back({head.Name, head.prgClass + kSelectorIconBase});
        ++n;
      }
    }
  }
  return n;
}

size_t LoadCatalogue(OperatorPort& port, const std::string& dataDir, std::vector<TChipInfoHead>& chipList,
                     ChipSelector& selector, CatalogueMenu& menu) {
  // Cleared before the file check, so a missing config.xml leaves an empty selector and menu;
  // chipList itself is not cleared and keeps any earlier entries.
  selector.items.clear();
  selector.itemIndex = -1;
  menu.classes.clear();
  const std::string path = dataDir + "/config.xml";
  if (!FileExists(path)) return 0;
  const XMLFile doc(path, port);
  return LoadCatalogue(doc, chipList, selector, menu);
}

size_t LoadCatalogue(ProgrammingContext& ctx, ChipDatabase& db) {
  return LoadCatalogue(ctx.Port(), db.dataDir, ctx.ChipList, db.selector, db.menu);
}

bool SelectPart(ProgrammingContext& ctx, ChipDatabase& db) {
  ChipSelector& sel = db.selector;
  const auto valid = [&](int index) {
    return index >= 0 && static_cast<size_t>(index) < sel.items.size() &&
           static_cast<size_t>(index) < ctx.ChipList.size();
  };
  // The saved SelectedChipIndex may itself be invalid; the check below then ends with no chip
  // selected.
  if (valid(sel.itemIndex) && sel.items[sel.itemIndex].icon == kHvOnlyIcon && ctx.Options.highVoltage == 0)
    sel.itemIndex = ctx.SelectedChipIndex;
  if (!valid(sel.itemIndex)) {
    sel.itemIndex = -1;
    ctx.ChipSelected = false;
    ResetFuseDialog(db.fuseDialog);
    ClearNavigation(db.fuseDialog);
    // No chip, no commands to offer: neither the command bar nor the fuse
    // dialog's buttons, calibration fields and calibration menu items.
    db.commands = {};
    FuseDialogModel& dialog = db.fuseDialog;
    dialog.fuseReadEnabled = dialog.fuseWriteEnabled = false;
    dialog.readLockEnabled = dialog.writeLockEnabled = false;
    dialog.updCalibREnabled = false;
    dialog.calibEnabled = {};
    db.view.calibrationMenu = {};
    return false;
  }
  // A pointer into the ChipList vector: resizing that vector afterwards would leave it dangling.
  ctx.CurrentChip = &ctx.ChipList[sel.itemIndex];
  ctx.ChipSelected = true;
  ResetFuseDialog(db.fuseDialog);
  db.view.signature = "00 : 00 : 00";

  const std::string& xmlName = ctx.CurrentChip->XmlName;
  std::string path = db.dataDir + "/chn/" + xmlName;
  // The Chinese description is used only with a Chinese interface and when that file exists;
  // otherwise the English one is used.
  if (!ctx.ChineseUi || !FileExists(path)) path = db.dataDir + "/eng/" + xmlName;
  if (FileExists(path)) {
    // On failure CurrentChip and ChipSelected are already set, but calibration, fuse and size
    // labels keep their previous values.
    if (!LoadPartDescription(path, ctx.Port(), ctx.ChipInfo, db.fuseDialog, db.commands)) return false;
  } else {
    ClearNavigation(db.fuseDialog);
  }

  const TChipInfo& info = ctx.ChipInfo;
  for (int b = 0; b < 4; ++b) {
    // Bit b of CalibMask enables calibration b; a mask of 0x5 enables entries 0 and 2.
    const bool on = (info.CalibMask >> b) & 1u;
    db.view.calibrationMenu[b] = on;
    db.fuseDialog.calibEnabled[b] = on;
    if (on) db.fuseDialog.calibLabels[b] = info.OCEntry[b];
  }
  for (int n = 0; n < 3; ++n) {
    // Fuse slots past the part's FuseCount are zeroed, so both fuse texts show no stale bytes.
    const uint8_t value = n < info.FuseCount ? info.FuseDefault[n] : 0;
    ctx.PreFuseValues[n] = value;
    ctx.FuseWriteValues[n] = value;
  }
  ctx.LockWriteValue = 0xFF;
  db.view.fuseVal1 = FuseValuesText(ctx.PreFuseValues);
  db.view.fuseVal2 = FuseValuesText(ctx.FuseWriteValues);
  db.view.flashSize = FlashSizeLabel(ctx.FlashDataLength, ctx.CurrentChip->flashsize);
  db.view.eepromSize = EepromSizeLabel(ctx.EepromDataLength, info.EepromSize);
  db.view.signature = SignatureText(info.Signature);
  return true;
}

void ComboBox1DropDown(ProgrammingContext& ctx, const ChipDatabase& db) {
  // Records the index before the list opens, so a refused high-voltage-only pick can return to it.
  ctx.SelectedChipIndex = db.selector.itemIndex;
}

int FindSelectorItem(const ChipSelector& selector, std::string_view caption) {
  for (size_t i = 0; i < selector.items.size(); ++i)
    if (EqualIgnoringCase(selector.items[i].text, caption)) return static_cast<int>(i);
  return -1;
}

bool SelectPartByCaption(ProgrammingContext& ctx, ChipDatabase& db, std::string_view caption) {
  const int index = FindSelectorItem(db.selector, caption);
  if (index < 0) return false;
  db.selector.itemIndex = index;
  return SelectPart(ctx, db);
}

std::string ChipListText(const ChipSelector& selector, std::string_view eol) {
  std::string text;
  for (const SelectorItem& item : selector.items) {
    text += item.text;
    text += eol;
  }
  return text;
}

bool WriteChipList(const ChipSelector& selector, const std::string& path) {
  const std::string text = ChipListText(selector, "\r\n");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The file is closed even after a short write; either failure makes the result false.
  const bool closed = std::fclose(f) == 0;
  return written && closed;
}

bool RequireChip(ProgrammingContext& ctx) {
  if (ctx.ChipSelected && ctx.CurrentChip) return true;
  ShowError(ctx.Port(), ctx.T(txt::kNoChipSelected));
  return false;
}

std::string SignatureText(const std::array<uint8_t, 3>& s) {
  char text[32];
  std::snprintf(text, sizeof text, "%2.2X : %2.2X : %2.2X", s[0], s[1], s[2]);
  return text;
}

std::string FuseValuesText(const std::array<uint8_t, 3>& f) {
  char text[32];
  // Extended byte is highest: low 0x62, high 0xD9, ext 0xFF gives "0xFFD962"; leading zeros are
  // dropped, so {0x01,0,0} gives "0x1".
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(f[2]) << 16 | static_cast<unsigned>(f[1]) << 8 | f[0]);
  return text;
}

SizeLabel FlashSizeLabel(int32_t dataLength, int32_t flashSize) {
  // The label turns red only when the data are strictly longer than the memory; equal lengths stay
  // normal.
  return {"Flash:" + std::to_string(dataLength) + "/" + std::to_string(flashSize), flashSize < dataLength};
}

SizeLabel EepromSizeLabel(int32_t dataLength, int32_t eepromSize) {
  return {"Eprom:" + std::to_string(dataLength) + "/" + std::to_string(eepromSize), eepromSize < dataLength};
}

}  // namespace quorvel::chipdb
