// Layouts that stay where they are: controls that come and go (image mode's
// count and Read Image, the firmware update button, the EEPROM size of parts
// without EEPROM) keep their room while hidden, the programmer's number label
// has room for a number before it shows one, and push buttons keep about
// their natural width however wide the window grows.
#pragma once

class QWidget;

namespace quorvel::ui {

// Once the captions are set (the buttons' widths follow their words).
void KeepLayoutsSteady(QWidget* window);

}  // namespace quorvel::ui
