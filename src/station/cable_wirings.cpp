/*
 * Reads the cables.txt wiring file and answers lookups against the result. ParseWirings walks the
 * text line by line, opening a wiring at each [name] header and filling its fields from the key =
 * value lines below it. Each pin is turned into its position in the connector lists used by the
 * CONFIG page. LoadWirings reads the file and hands it to ParseWirings. FindWiring and WiringNames
 * then work on the finished vector.
 */
#include "station/cable_wirings.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/context.h"

namespace quorvel::station {
namespace {

// Strips whitespace at both ends, which includes the '\r' of CRLF lines. An all-blank view comes
// back empty.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Case-insensitive equality, byte by byte. Views of different lengths never match.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Connector pins in the order of the CONFIG page's lists.
constexpr int kLptOutputs[] = {2, 3, 4, 5, 6, 7, 8, 9, 1, 14, 16, 17};
constexpr int kLptInputs[] = {15, 13, 12, 10, 11};
constexpr int kSerialOutputs[] = {7, 4, 3};
constexpr int kSerialInputs[] = {8, 6, 9, 1};

// Returns the pin's position in the list, or -1 when the list lacks it. For example, LPT output
// pin 2 gives 0, pin 1 gives 8 and pin 15 gives -1.
template <size_t N>
int IndexOf(const int (&pins)[N], long pin) {
  for (size_t i = 0; i < N; ++i)
    if (pins[i] == pin) return static_cast<int>(i);
  return -1;
}

// strtol with base 0 reads "0x04" as hex, "010" as octal and "12" as decimal. The value counts
// only when every trimmed character is used and it lies in 0..max. A sign such as "-3" parses but
// fails the range check.
bool Number(std::string_view text, long max, long& value) {
  const std::string s(Trim(text));
  if (s.empty()) return false;
  char* end = nullptr;
  value = std::strtol(s.c_str(), &end, 0);
  return *end == '\0' && value >= 0 && value <= max;
}

}  // namespace

bool ParseWirings(std::string_view text, std::vector<NamedWiring>& wirings, std::string& error) {
  std::vector<NamedWiring> out;
  // One bit for each key a wiring has set, cleared at every new [name]. finish() compares it with
  // the keys that wiring needs.
  enum Seen { kCable = 1, kReset = 2, kSck = 4, kMosi = 8, kMiso = 16, kBegin = 32, kEnd = 64 };
  int seen = 0;
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    error = "cables.txt line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  // Checks the wiring that is about to be closed. It runs before each new header and once at the
  // end, so a wiring that stops short fails with the line number where it ended.
  auto finish = [&]() -> bool {
    if (out.empty()) return true;
    const NamedWiring& w = out.back();
    const int needed = kCable | kReset | kSck | kMosi | kMiso | (w.serial ? 0 : kBegin | kEnd);
    if ((seen & needed) != needed)
      return fail("wiring " + w.name + " lacks one of cable, reset, sck, mosi, miso" +
                  (w.serial ? "" : ", begin, end"));
    return true;
  };
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = Trim(text.substr(0, eol));
    // The last line may lack '\n'. lineNo counts every line, blank and '#' lines included,
    // starting at 1.
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    ++lineNo;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // "[]" is rejected by the size check. The name inside the brackets is trimmed.
      if (line.back() != ']' || line.size() < 3) return fail("expected [name]");
      if (!finish()) return false;
      const std::string name(Trim(line.substr(1, line.size() - 2)));
      // Names are unique regardless of case, matching FindWiring's lookup.
      for (const NamedWiring& w : out)
        if (SameName(w.name, name)) return fail("a second wiring named " + name);
      out.push_back({});
      out.back().name = name;
      seen = 0;
      continue;
    }
    if (out.empty()) return fail("a setting before the first [name]");
    NamedWiring& w = out.back();
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("expected key = value");
    const std::string_view key = Trim(line.substr(0, eq));
    const std::string_view value = Trim(line.substr(eq + 1));
    if (key == "about") {
      w.about = std::string(value);
    } else if (key == "cable") {
      if (value != "lpt" && value != "serial") return fail("cable is lpt or serial");
      // Pin indexes depend on the cable type, so cable cannot be set or changed once a pin has
      // been read.
      if (seen & (kReset | kSck | kMosi | kMiso)) return fail("cable comes before the pins");
      w.serial = value == "serial";
      seen |= kCable;
    } else if (key == "reset" || key == "sck" || key == "mosi" || key == "miso") {
      if (!(seen & kCable)) return fail("cable comes before the pins");
      // A leading '~' marks the line as inverted. For example, "~3" sets the inversion bit for
      // this key and reads pin 3.
      const bool inverted = !value.empty() && value.front() == '~';
      long pin = 0;
      if (!Number(inverted ? value.substr(1) : value, 99, pin))
        return fail("expected a pin number, not " + std::string(value));
      const bool input = key == "miso";
      // Stores the list position, not the pin. For instance, "miso = 10" on the parallel cable
      // finds index 3 in kLptInputs.
      const int index = w.serial ? (input ? IndexOf(kSerialInputs, pin) : IndexOf(kSerialOutputs, pin))
                                 : (input ? IndexOf(kLptInputs, pin) : IndexOf(kLptOutputs, pin));
      if (index < 0)
        return fail("pin " + std::to_string(pin) + " is no " + (input ? "input" : "output") + " of the " +
                    (w.serial ? "serial" : "parallel") + " port");
      const struct {
        std::string_view key;
        int* field;
        uint8_t invert;
        int seen;
      } lines[] = {{"reset", &w.reset, kInvertReset, kReset},
                   {"sck", &w.sck, kInvertSck, kSck},
                   {"mosi", &w.mosi, kInvertMosi, kMosi},
                   {"miso", &w.miso, kInvertMiso, kMiso}};
      // Exactly one entry matches the key. Inversion bits are only ever OR-ed in here.
      for (const auto& l : lines) {
        if (l.key != key) continue;
        *l.field = index;
        if (inverted) w.inverted = static_cast<uint8_t>(w.inverted | l.invert);
        seen |= l.seen;
      }
    } else if (key == "begin" || key == "end") {
      if (w.serial) return fail("a serial cable has no register values");
      const size_t blank = value.find_first_of(" \t");
      long data = 0, control = 0;
      // The value is split at the first blank, and Number trims the remainder. For example, "0x04
      // 0x00" gives data 4 and control 0.
      if (blank == std::string_view::npos || !Number(value.substr(0, blank), 0xFF, data) ||
          !Number(value.substr(blank), 0xFF, control))
        return fail(std::string(key) + " takes the data and the control register value (0x04 0x00)");
      (key == "begin" ? w.dataBegin : w.dataEnd) = static_cast<uint8_t>(data);
      (key == "begin" ? w.controlBegin : w.controlEnd) = static_cast<uint8_t>(control);
      seen |= key == "begin" ? kBegin : kEnd;
    } else {
      return fail("unknown key " + std::string(key));
    }
  }
  if (!finish()) return false;
  // The caller's vector is replaced only on success. On any failure it keeps its old contents and
  // only `error` is set.
  wirings = std::move(out);
  return true;
}

// The whole file is read before parsing, so the line numbers in errors match the file.
bool LoadWirings(const std::string& folder, std::vector<NamedWiring>& wirings, std::string& error) {
  const std::string path = folder + "/cables.txt";
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return ParseWirings(text.str(), wirings, error);
}

// The returned pointer points into `wirings` and lasts only as long as that vector does.
const NamedWiring* FindWiring(const std::vector<NamedWiring>& wirings, std::string_view name) {
  for (const NamedWiring& w : wirings)
    if (SameName(w.name, name)) return &w;
  return nullptr;
}

std::string WiringNames(const std::vector<NamedWiring>& wirings) {
  std::string names;
  // Joins the names with ", " in file order. An empty vector gives "".
  for (const NamedWiring& w : wirings) names += (names.empty() ? "" : ", ") + w.name;
  return names;
}

}  // namespace quorvel::station
