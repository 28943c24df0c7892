// The serial-number and calibration items of the hex editor's context menu
// (PopupMenu1): "Set Serial" with its byte orders and targets, and the four
// "Calibration" slots. The place is the editor's cursor in the buffer shown;
// the effects are the core's (serial_calib.h), the window only asks and shows.
#pragma once

#include <cstdint>
#include <functional>

#include "core/serial_calib.h"

class QMenu;

namespace quorvel::ui {

class TProgram;

// What the items need of the BUFFER page's editor. Members left empty are
// taken from the window's BUFFER page.
struct EditorPlace {
  std::function<int32_t()> cursor;          // the cursor as a byte offset
  std::function<BufferTab()> tab;           // the buffer shown (FLASH / EEPROM tab)
  std::function<void(int32_t pos)> showAt;  // reload the editor from that buffer, cursor to pos
};

// Adds SetSerial1 and Calibration1..Calibration4 (with their items) to `menu`.
// Marks, captions and enabled states follow the context each time the menu
// opens; while an operation runs the items are off.
void AddSerialCalibrationItems(TProgram& window, QMenu* menu, EditorPlace place = {});

}  // namespace quorvel::ui
