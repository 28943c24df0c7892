// The twelve command keys (HotKey1..HotKey12 of the settings file, in the
// stored shortcut numbers: Shift 0x2000, Ctrl 0x4000, Alt 0x8000 and the
// virtual-key code) made usable before the window hands them to its menu
// items: a file that never set them gets the commands' own defaults, and a
// key given to more than one command stays with the first of them.
#pragma once

#include <array>
#include <vector>

namespace quorvel::ui {

inline constexpr int kCommandKeys = 12;
// What a settings file holds when nobody ever chose a key: Ctrl+E for all
// twelve (an ambiguous shortcut, so none of them worked).
inline constexpr int kUnsetCommandKey = 0x4000 | 'E';

// A key more than one command was given: the commands' indices, the first keeps it.
struct KeyClash {
  int key = 0;
  std::vector<int> commands;
};

// Settles `keys` in place: all twelve kUnsetCommandKey → `defaults`; then every
// key (not 0) that more than one command has stays with the lowest index and
// the others get 0 (no key). Returns one clash a key that was taken away.
std::vector<KeyClash> SettleCommandKeys(std::array<int, kCommandKeys>& keys,
                                        const std::array<int, kCommandKeys>& defaults);

}  // namespace quorvel::ui
