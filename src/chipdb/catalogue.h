// The chip catalogue (config.xml: class -> type -> part), the chip selector and
// the catalogue menu built from it, and the selection procedure that makes an
// entry the current chip and loads its part description. Plain data: a window
// or the command line shows the selector, the menu, the labels and the fuse
// dialog model kept in ChipDatabase.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "chipdb/fuse_model.h"
#include "chipdb/part_description.h"
#include "chipdb/xml_file.h"
#include "core/context.h"

namespace quorvel::chipdb {

// Selector icon of a part: prgClass + 22; 24 marks a high-voltage-only part.
constexpr int32_t kSelectorIconBase = 22;
constexpr int32_t kHvOnlyIcon = 24;

struct SelectorItem {
  std::string text;  // the part's Name
  int32_t icon = 0;  // prgClass + 22
};

// ComboBox1: one item per catalogue entry, item n belonging to ChipList[n].
struct ChipSelector {
  std::vector<SelectorItem> items;
  int itemIndex = -1;  // -1: nothing selected
};

// PopupMenu3: class -> type -> part captions. Only part items act.
struct MenuPart {
  std::string caption;
  int entry = 0;  // the ChipList entry this item was built from
};
struct MenuType {
  std::string caption;
  std::vector<MenuPart> parts;
};
struct MenuClass {
  std::string caption;
  std::vector<MenuType> types;
};
struct CatalogueMenu {
  std::vector<MenuClass> classes;
};

struct SizeLabel {
  std::string text;
  bool red = false;  // red when the data are longer than the chip's memory
};

// What the selection shows besides the selector.
struct SelectionView {
  std::string signature;                  // label Signature, "1E : 95 : 0F"
  std::string fuseVal1, fuseVal2;         // FuseEdit1 (PreFuseValues), FuseEdit2 (FuseWriteValues), "0x%X"
  SizeLabel flashSize, eepromSize;        // FlashFileSize, EEFileSize
  std::array<bool, 4> calibrationMenu{};  // menu items Calibration1..4
};

// Everything of the chip database a front end shows, next to the programming
// context (which holds ChipList, CurrentChip, SelectedChipIndex and ChipInfo).
struct ChipDatabase {
  std::string dataDir;  // folder with config.xml, eng/ and chn/
  ChipSelector selector;
  CatalogueMenu menu;
  FuseDialogModel fuseDialog;
  CommandControls commands;
  SelectionView view;
};

// Fills `chipList` (entries past its size, normally 500, are dropped from the
// list, the selector and the menu alike), the selector and the menu from a
// catalogue document. Returns the number of entries stored.
size_t LoadCatalogue(const XMLFile& doc, std::vector<TChipInfoHead>& chipList, ChipSelector& selector,
                     CatalogueMenu& menu);
// The start-up step: clears the selector and the menu, then reads
// `dataDir`/config.xml when it exists (a missing catalogue is not reported).
size_t LoadCatalogue(OperatorPort& port, const std::string& dataDir, std::vector<TChipInfoHead>& chipList,
                     ChipSelector& selector, CatalogueMenu& menu);
size_t LoadCatalogue(ProgrammingContext& ctx, ChipDatabase& db);

// The selection procedure for the selector's current index. A high-voltage-only
// part is refused while the programmer-model button shows the ISP model
// (ctx.Options.highVoltage 0): the selector goes back to SelectedChipIndex.
// With no valid index (empty catalogue, saved index outside it) no chip is
// selected: ctx.ChipSelected becomes false, CurrentChip is left alone, the bit
// boxes are reset, the navigation list cleared and no command is offered. Returns true when a chip is
// selected and the whole selection ran; false with no chip, or when the part
// description stopped at a bad number (the error was shown).
bool SelectPart(ProgrammingContext& ctx, ChipDatabase& db);

// The selector's list opens: its index becomes SelectedChipIndex.
void ComboBox1DropDown(ProgrammingContext& ctx, const ChipDatabase& db);

// The first selector item whose text equals `caption` ignoring letter case; -1 if none.
int FindSelectorItem(const ChipSelector& selector, std::string_view caption);
// A part item of the menu clicked: the selector moves to the first item with
// that caption (ignoring case) and the selection procedure runs. False when no
// item matches (nothing changes) or the selection did not complete.
bool SelectPartByCaption(ProgrammingContext& ctx, ChipDatabase& db, std::string_view caption);

// The selector's texts, one per line, each ended by `eol`.
std::string ChipListText(const ChipSelector& selector, std::string_view eol);
// GroupBox5DblClick: the chip list into `path` (chiplist.txt in the current
// folder by default), CR LF line ends, no byte-order mark, replacing the file.
bool WriteChipList(const ChipSelector& selector, const std::string& path = "chiplist.txt");

// For device commands: true when a chip is selected; otherwise shows
// "No chip selected ..." as an error box and returns false.
bool RequireChip(ProgrammingContext& ctx);

// Label texts.
std::string SignatureText(const std::array<uint8_t, 3>& signature);  // "%2.2X : %2.2X : %2.2X"
std::string FuseValuesText(const std::array<uint8_t, 3>& fuses);     // "0x%X" of ext<<16 | high<<8 | low
SizeLabel FlashSizeLabel(int32_t dataLength, int32_t flashSize);     // "Flash:" n "/" size
SizeLabel EepromSizeLabel(int32_t dataLength, int32_t eepromSize);   // "Eprom:" n "/" size

}  // namespace quorvel::chipdb
