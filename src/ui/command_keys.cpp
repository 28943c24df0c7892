/*
 * Makes the twelve command keys usable: a file that left every key unset takes the defaults, and a
 * repeated key stays only with its first command.
 */
#include "ui/command_keys.h"

#include <algorithm>

namespace quorvel::ui {

std::vector<KeyClash> SettleCommandKeys(std::array<int, kCommandKeys>& keys,
                                        const std::array<int, kCommandKeys>& defaults) {
  if (std::all_of(keys.begin(), keys.end(), [](int key) { return key == kUnsetCommandKey; })) keys = defaults;
  std::vector<KeyClash> clashes;
  for (int first = 0; first < kCommandKeys; ++first) {
    if (keys[first] == 0) continue;
    KeyClash clash{keys[first], {first}};
    for (int other = first + 1; other < kCommandKeys; ++other) {
      if (keys[other] != clash.key) continue;
      clash.commands.push_back(other);
      // Zeroed keys are skipped later, so {A, B, A, A} gives one clash A {0, 2, 3} and leaves {A,
      // B, 0, 0}.
      keys[other] = 0;
    }
    if (clash.commands.size() > 1) clashes.push_back(std::move(clash));
  }
  return clashes;
}

}  // namespace quorvel::ui
