/*
 * Builds the no-programmer message from three lines: the fixed first line, a line saying where the
 * search looked, and the troubleshooting pointer.
 */
#include "core/programmer_search.h"

#include <string_view>
#include <vector>

#include "core/texts.h"

namespace quorvel {

std::string ProgrammerNotFoundMessage(const ProgrammingContext& ctx) {
  auto T = [&](const Text& text) { return std::string(ctx.T(text)); };
  const std::string message = T(txt::kProgrammerNotFound);
  const std::string& id = ctx.Devices().programmerId;
  std::string searched;
  // A `--programmer` id narrows the search to that one device, so the family list is not built at
  // all.
  if (!id.empty()) {
    searched = T(txt::kSearchedOnly) + id + " (--programmer)";
  } else {
    std::string list;
    auto add = [&](const std::string& item) { list += (list.empty() ? "" : ", ") + item; };
    // Without a programmer registry no family is listed, so neither the HID nor the USBasp entry
    // is named.
    const std::vector<const char*> families =
        ctx.Programmers ? ctx.Programmers->Families(Purpose::Programming) : std::vector<const char*>{};
    auto inSearch = [&](std::string_view family) {
      for (const char* f : families)
        if (family == f) return true;
      return false;
    };
    if (inSearch("hid")) add(T(txt::kSearchedHid));
    if (inSearch("usbasp")) add(T(txt::kSearchedUsbasp));
    // At most one cable is named, and with it the port of the cable kind the family button last
    // published.
    if (ctx.Cable.kind == CableKind::Parallel) add(T(txt::kSearchedParallelCable) + ctx.Cable.parallel.port);
    else if (ctx.Cable.kind == CableKind::Serial) add(T(txt::kSearchedSerialCable) + ctx.Cable.serial.port);
    // An empty list becomes the "nothing" text, so the line is never left blank.
    searched = T(txt::kSearchedHead) + (list.empty() ? T(txt::kSearchedNothing) : list);
  }
  return message + "\n" + searched + "\n" + T(txt::kSeeTroubleshooting);
}

}  // namespace quorvel
