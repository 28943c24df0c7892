// Fuzz target: bytes as an XML document, read by the XML reader and then by
// the catalogue and part-description loaders and the fuse dialog model.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chipdb/catalogue.h"
#include "chipdb/fuse_model.h"
#include "chipdb/part_description.h"
#include "chipdb/xml_file.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CollectingPort port;
  const chipdb::XMLFile doc(chipdb::XMLText{text}, port);

  // Path queries over the names the loaders use, and a few odd forms.
  for (const char* path :
       {"A", "A\\B", "A\\", "\\", "", "CLASS0\\TYPE0\\PART0\\NAME", "AVRPART\\FUSE\\LOW\\NMB_TEXT"}) {
    if (doc.Exists(path)) (void)doc.GetValue(path, 1);
  }

  // Catalogue, into a short list so that dropping past the end is exercised.
  std::vector<TChipInfoHead> chipList(4);
  chipdb::ChipSelector selector;
  chipdb::CatalogueMenu menu;
  chipdb::LoadCatalogue(doc, chipList, selector, menu);
  (void)chipdb::ChipListText(selector, "\r\n");

  // Part description, then every view of the fuse dialog.
  TChipInfo info;
  chipdb::FuseDialogModel dialog;
  chipdb::CommandControls controls;
  chipdb::LoadPartDescription(doc, port, info, dialog, controls);
  dialog.FuseBytes = info.FuseDefault;
  chipdb::ShowFuseBytes(dialog);
  chipdb::ShowLockByte(dialog);
  chipdb::UpdateNavigationChecks(dialog);
  for (size_t i = 0; i < dialog.lines.size(); ++i) chipdb::ToggleNavigationLine(dialog, static_cast<int>(i));
  for (int g = 0; g < 4; ++g)
    for (int b = 0; b < 8; ++b) chipdb::ClickBitBox(dialog, g, b);
  chipdb::SetEditText(dialog, port, static_cast<int>(size % 4), text.substr(0, 12));
  return 0;
}
