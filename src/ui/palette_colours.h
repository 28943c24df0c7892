// The window's signal colours (the log's red, green and blue lines, the red
// of a warning label) for the palette in use: the desktop's light or dark
// one. On a dark base the same hues come lighter so they stay readable.
#pragma once

#include <QColor>
#include <QPalette>

#include "core/operator_port.h"

namespace quorvel::ui {

inline bool DarkPalette(const QPalette& palette) { return palette.color(QPalette::Base).lightness() < 128; }

// The colour of `colour` on `palette`'s base; Default: the palette's own text colour.
inline QColor SignalColour(const QPalette& palette, LogColour colour) {
  const bool dark = DarkPalette(palette);
  switch (colour) {
    case LogColour::Red: return dark ? QColor(0xFF, 0x70, 0x70) : QColor(0xC0, 0x00, 0x00);
    case LogColour::Green: return dark ? QColor(0x70, 0xD0, 0x70) : QColor(0x00, 0x80, 0x00);
    case LogColour::Blue: return dark ? QColor(0x80, 0xB0, 0xFF) : QColor(0x00, 0x00, 0xE0);
    case LogColour::Default: break;
  }
  return palette.color(QPalette::Text);
}

}  // namespace quorvel::ui
