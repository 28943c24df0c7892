// The avrdude-style command line: -p PART -c PROGRAMMER -P PORT -U
// MEMORY:OP:FILE[:FORMAT] ... as an alternative to a command. Each -U runs
// the operation the matching command runs (write-flash, verify-eeprom,
// write-fuses, ...); nothing here talks to a programmer by itself.
#pragma once

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::cli {

class Session;

// True when the words before any "--" hold one of avrdude's short options
// (-p, -c, -P, -U, -e, ...): the line is then read as avrdude would read it.
bool IsAvrdudeStyle(const std::vector<std::string>& words);

// Runs such a line. `running` holds the session while it runs (for Ctrl-C).
// Exit status: 0 done, 1 an operation failed (the later -U are not run),
// 2 what cannot be mapped or wrong usage, 130 stopped.
int RunAvrdudeStyle(const std::vector<std::string>& words, std::atomic<Session*>& running);

// One -U: the memory, the operation (r, w, v), the file (or the immediate
// values) and the format letter ('a' when none was given).
struct MemoryOperation {
  std::string memory;
  char op = 'r';
  std::string file;
  char format = 'a';
};

// Reads "MEMORY:OP:FILE[:FORMAT]" (or a bare file name: flash:w:FILE:a).
// Empty with `error` set for what cannot be read.
std::optional<MemoryOperation> ParseMemoryOperation(const std::string& text, std::string& error);

// -B: a bit clock period in microseconds, or a frequency with Hz, kHz or
// MHz, as the speed step 1..5 whose clock is no faster than asked. Empty
// when the text is no such value.
std::optional<int> SpeedStepForBitClock(const std::string& text);

// The part ids of avrdude-parts.txt in the data folder, in file order:
// pairs of id and catalogue name. False with `error` when the file cannot be
// read or a line is not "ID NAME".
bool LoadPartIds(const std::string& dataFolder, std::vector<std::pair<std::string, std::string>>& ids,
                 std::string& error);

// The avrdude-style options for --help (and so the man page).
void PrintAvrdudeHelp(std::FILE* out);

}  // namespace quorvel::cli
