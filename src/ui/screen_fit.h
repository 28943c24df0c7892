// Windows that fit the screen they open on: a small laptop screen at a
// large scale (1366x768 at 150 % leaves 910x512 logical pixels) must still
// show every window whole, its frame included.
#pragma once

class QWidget;

namespace quorvel::ui {

// Shrinks `window` (a shown top-level window, not maximized) to the
// available area of its screen, frame included, though not below its minimum
// size, and moves it so that its frame lies inside that area.
void KeepOnScreen(QWidget* window);

}  // namespace quorvel::ui
