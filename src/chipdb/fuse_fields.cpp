/*
 * Turns a loaded FuseDialogModel into named fuse settings and works on them without changing the
 * model. NamedFuseFields builds FuseField entries from the model: multi-bit groups with their
 * options come from the navigation entries, and single bits come from the enabled bit boxes.
 * ExplainFuses, ApplyFuseAssignments and LockOutHazards each take such a list together with raw
 * FuseBytes. Assignments go into a working copy, so a failing item leaves the caller's bytes as
 * they were. Hazards come from fixed per-bit rules and from the leading words of the clock option
 * texts.
 */
#include "chipdb/fuse_fields.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <optional>

#include "chipdb/numbers.h"

namespace quorvel::chipdb {
namespace {

// Each char goes through unsigned char before toupper, since toupper takes values representable as
// unsigned char.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Lower case without blanks: how option texts and typed values are compared.
std::string Folded(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\t') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Only spaces and tabs count as blanks; other whitespace is kept.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A bit name without its trailing number: BODLEVEL2 -> BODLEVEL.
std::string Root(const std::string& name) {
  // For "BODLEVEL2" the scan stops at 8, giving "BODLEVEL"; a name made only of digits is returned
  // whole rather than emptied.
  size_t end = name.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(name[end - 1]))) --end;
  return end == 0 ? name : name.substr(0, end);
}

// std::array indexing is unchecked, so callers keep byte in 0..3 and bit in 0..7.
const BitBox& Box(const FuseDialogModel& model, int byte, int bit) { return model.boxes[byte][bit]; }

// Joins each distinct root of the mask's enabled bits, bit 0 upward, with '_'. With no enabled
// bit, the name falls back to the byte name and the mask, e.g. "LOW_3F" for mask 0x3F of the low
// byte.
std::string GroupName(const FuseDialogModel& model, int byte, uint8_t mask) {
  std::vector<std::string> roots;
  for (int b = 0; b < 8; ++b) {
    if (!(mask & (1u << b)) || !Box(model, byte, b).enabled) continue;
    const std::string root = Root(Box(model, byte, b).caption);
    if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
  }
  std::string name;
  for (const std::string& r : roots) name += (name.empty() ? "" : "_") + r;
  if (name.empty()) {
    char text[32];
    std::snprintf(text, sizeof text, "%s_%02X", Upper(FuseByteName(byte)).c_str(), mask);
    name = text;
  }
  return name;
}

// The group's bits read as one number (highest bit first) and back.
uint8_t Pack(uint8_t bits, uint8_t mask) {
  uint8_t out = 0;
  for (int b = 7; b >= 0; --b)
    if (mask & (1u << b)) out = static_cast<uint8_t>(out << 1 | ((bits >> b) & 1));
  return out;
}
// Inverse of Pack: the number's low bits fill the mask's positions from bit 0 upward. 4 into mask
// 0xE0 gives 0x80, while 8 needs four bits and is refused.
std::optional<uint8_t> Spread(uint32_t number, uint8_t mask) {
  if (number >> std::popcount(mask)) return std::nullopt;
  uint8_t out = 0;
  for (int b = 0; b < 8; ++b)
    if (mask & (1u << b)) {
      if (number & 1) out = static_cast<uint8_t>(out | (1u << b));
      number >>= 1;
    }
  return out;
}

// The first option equal to the masked byte wins; null means no option describes the current bits.
const FuseOption* OptionFor(const FuseField& field, uint8_t byte) {
  for (const FuseOption& o : field.options)
    if ((byte & field.mask) == o.value) return &o;
  return nullptr;
}

// A number as typed: decimal, 0x / $ hexadecimal, or 0b binary.
std::optional<uint32_t> Number(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
    uint32_t n = 0;
    for (char c : text.substr(2)) {
      if ((c != '0' && c != '1') || n >> 31) return std::nullopt;
      n = n << 1 | static_cast<uint32_t>(c - '0');
    }
    return n;
  }
  const std::optional<int32_t> n = ParseStrictInteger(text);
  if (!n || *n < 0) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

// The value a group takes for `text`; nullopt with `error` set.
std::optional<uint8_t> GroupValue(const FuseField& field, std::string_view text, std::string& error) {
  const std::optional<uint32_t> number = Number(text);
  // A number too wide for the mask does not fail yet, because its text may still equal an option's
  // text exactly.
  if (number)
    if (const std::optional<uint8_t> bits = Spread(*number, field.mask)) return bits;
  const std::string want = Folded(text);
  std::vector<const FuseOption*> hits;
  for (const FuseOption& o : field.options) {
    const std::string have = Folded(o.text);
    if (have == want) return o.value;
    // A piece of text, not a number ("8" is no part of "VCC=1.8 V").
    if (!number && !want.empty() && have.find(want) != std::string::npos) hits.push_back(&o);
  }
  // Several partial hits are ambiguous and fall through to the error below.
  if (hits.size() == 1) return hits.front()->value;
  // Input read as a number skipped partial matching, so the error names the width, e.g. "BODLEVEL
  // has 3 bits; 9 does not fit".
  if (number) {
    error = field.name + " has " + std::to_string(std::popcount(field.mask)) + " bits; " + std::string(text) +
            " does not fit";
  } else if (hits.empty()) {
    error = "'" + std::string(text) + "' is none of the settings of " + field.name + ":";
    for (const FuseOption& o : field.options) error += "\n  " + o.text;
  } else {
    error = "'" + std::string(text) + "' fits several settings of " + field.name + ":";
    for (const FuseOption* o : hits) error += "\n  " + o->text;
  }
  return std::nullopt;
}

// Where the next assignment starts: the first comma followed by NAME= (or by
// nothing), so that option texts may hold commas themselves.
size_t NextAssignment(std::string_view text, size_t from) {
  // In "SUT=Ext. Osc, slow, CKDIV8=1", the comma before " slow" is skipped because no '=' follows
  // it. The next comma is taken because an identifier and '=' follow it. A comma followed only by
  // blanks also ends the item, and the empty item that follows then fails as not NAME=VALUE.
  for (size_t comma = text.find(',', from); comma != std::string_view::npos; comma = text.find(',', comma + 1)) {
    const std::string_view rest = Trimmed(text.substr(comma + 1));
    const size_t eq = rest.find('=');
    const std::string_view name = Trimmed(rest.substr(0, eq));
    const bool identifier = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
    if (rest.empty() || (eq != std::string_view::npos && identifier)) return comma;
  }
  return std::string_view::npos;
}

// A 1 comes back as the field's mask, so the caller can merge it at the bit's own position. Letter
// case is ignored, since Folded lower-cases the text.
std::optional<uint8_t> BitValue(const FuseField& field, std::string_view text, std::string& error) {
  const std::string v = Folded(text);
  if (v == "0" || v == "programmed") return 0;
  if (v == "1" || v == "unprogrammed") return field.mask;
  error = field.name + " is one bit: 0 (programmed) or 1 (unprogrammed), not '" + std::string(text) + "'";
  return std::nullopt;
}

// The clock-source group: the first group holding a bit named CKSEL...
const FuseField* ClockGroup(const std::vector<FuseField>& fields, const FuseDialogModel& model) {
  // Only multi-bit groups count, and only through enabled boxes whose caption starts with CKSEL in
  // any letter case. Returns null when no group qualifies.
  for (const FuseField& f : fields) {
    if (f.SingleBit()) continue;
    for (int b = 0; b < 8; ++b)
      if ((f.mask & (1u << b)) && Box(model, f.byte, b).enabled &&
          Upper(Box(model, f.byte, b).caption).rfind("CKSEL", 0) == 0)
        return &f;
  }
  return nullptr;
}

enum class ClockKind { Unknown, Internal, External };

// Judged by the trimmed option text's leading words, in English or Chinese. A null option or any
// other text is Unknown, and Unknown never raises a clock hazard.
ClockKind KindOf(const FuseOption* option) {
  if (!option) return ClockKind::Unknown;
  const std::string_view t = Trimmed(option->text);
  for (std::string_view head : {"Ext.", "Ext ", "External", "外部"})
    if (t.substr(0, head.size()) == head) return ClockKind::External;
  for (std::string_view head : {"Int.", "Int ", "Internal", "内部", "High Freq. PLL"})
    if (t.substr(0, head.size()) == head) return ClockKind::Internal;
  return ClockKind::Unknown;
}

// name is compared with the upper-cased box caption, and dangerous with the bit's new value.
struct BitRule {
  const char* name;
  uint8_t dangerous;  // the bit value that locks the chip out
  const char* effect;
};
constexpr BitRule kBitRules[] = {
    {"RSTDISBL", 0,
     "disables the external reset pin; serial programming can no longer reach the chip, only high-voltage "
     "programming can"},
    {"DWEN", 0,
     "enables debugWIRE; the reset pin becomes the debugWIRE line and serial programming ends until debugWIRE "
     "is switched off again"},
    {"SPIEN", 1, "unprogrammed, disables serial programming; only high-voltage programming can reach the chip"},
};

}  // namespace

// Any index outside 0..2, kLockBits included, is named "lock".
const char* FuseByteName(int byte) {
  switch (byte) {
    case kLowFuse: return "low";
    case kHighFuse: return "high";
    case kExtendedFuse: return "extended";
    default: return "lock";
  }
}

// For each of the first min(count, 3) bytes, groups come first. Each navigation entry with two or
// more mask bits joins the group with the same mask in that byte, creating it on first sight, and
// adds one option. Each enabled box then becomes a single-bit field, bit 7 first.
std::vector<FuseField> NamedFuseFields(const FuseDialogModel& model, int count) {
  std::vector<FuseField> fields;
  // Only indices present in both parallel vectors are read.
  const size_t entries = std::min(model.NavigationEntries.size(), model.lines.size());
  for (int byte = 0; byte < std::min(count, 3); ++byte) {
    const size_t groupsBegin = fields.size();
    for (size_t i = 0; i < entries; ++i) {
      const NavigationEntry& e = model.NavigationEntries[i];
      if (e.kind != byte || std::popcount(e.mask) < 2) continue;
      // The search starts at groupsBegin, so equal masks in different bytes stay separate groups.
      auto it = std::find_if(fields.begin() + static_cast<std::ptrdiff_t>(groupsBegin), fields.end(),
                             [&](const FuseField& f) { return f.mask == e.mask; });
      if (it == fields.end()) {
        FuseField f;
        f.byte = byte;
        f.mask = e.mask;
        f.name = GroupName(model, byte, e.mask);
        fields.push_back(f);
        it = fields.end() - 1;
      }
      // The value is masked so that stray bits outside the group cannot stop OptionFor from
      // matching.
      it->options.push_back({static_cast<uint8_t>(e.value & e.mask), model.lines[i].text});
    }
    for (int b = 7; b >= 0; --b) {
      const BitBox& box = Box(model, byte, b);
      if (!box.enabled) continue;
      FuseField f;
      f.byte = byte;
      f.mask = static_cast<uint8_t>(1u << b);
      f.name = box.caption;
      for (size_t i = 0; i < entries; ++i) {
        const NavigationEntry& e = model.NavigationEntries[i];
        const std::string& text = model.lines[i].text;
        if (e.kind == byte && e.mask == f.mask && text.rfind(box.caption + ":", 0) == 0) {
          // "CKDIV8: Divide clock by 8" leaves the meaning "Divide clock by 8".
          f.meaning = std::string(Trimmed(std::string_view(text).substr(box.caption.size() + 1)));
          break;
        }
      }
      fields.push_back(f);
    }
  }
  // Two groups whose bits share their names keep apart by their masks.
  for (size_t i = 0; i < fields.size(); ++i)
    for (size_t j = i + 1; j < fields.size(); ++j)
      if (Upper(fields[j].name) == Upper(fields[i].name)) {
        // Names compare case-insensitively; the first keeps its name, and each later duplicate
        // gets its mask in hex, e.g. "BODLEVEL_70".
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "_%02X", fields[j].mask);
        fields[j].name += suffix;
      }
  return fields;
}

// Per byte, a header such as "low 0x62" comes first, then one line per field of that byte. Names
// are padded to one column, whose width is the longest name plus 2 for single bits to fit "=0" or
// "=1". Trailing blanks are cut from every line.
std::vector<std::string> ExplainFuses(const std::vector<FuseField>& fields, const FuseBytes& bytes, int count) {
  std::vector<std::string> lines;
  char text[64];
  for (int byte = 0; byte < std::min(count, 3); ++byte) {
    std::snprintf(text, sizeof text, "%s 0x%02X", FuseByteName(byte), bytes[byte]);
    lines.emplace_back(text);
    size_t width = 0;
    for (const FuseField& f : fields)
      if (f.byte == byte) width = std::max(width, f.name.size() + (f.SingleBit() ? 2 : 0));
    for (const FuseField& f : fields) {
      if (f.byte != byte) continue;
      std::string line = "  ";
      if (f.SingleBit()) {
        const bool set = bytes[byte] & f.mask;
        line += f.name + (set ? "=1" : "=0");
        line.resize(2 + width + 2, ' ');
        // "programmed" is padded to the length of "unprogrammed" so that meanings line up.
        line += set ? "unprogrammed" : "programmed  ";
        if (!f.meaning.empty()) line += "  " + f.meaning;
      } else {
        line += f.name;
        line.resize(2 + width + 2, ' ');
        // Bits matching no option print their packed value, e.g. 5 for bits 101.
        if (const FuseOption* o = OptionFor(f, bytes[byte])) {
          line += o->text;
        } else {
          std::snprintf(text, sizeof text, "%u (no setting of the part description)",
                        Pack(bytes[byte] & f.mask, f.mask));
          line += text;
        }
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      lines.push_back(line);
    }
  }
  return lines;
}

// Each item is split at its first '=' and its name matched case-insensitively against the field
// names. The value is then converted by BitValue or GroupValue, and only the field's masked bits
// change in the working copy. Later items for the same field override earlier ones. bytes is
// assigned only after every item succeeded.
bool ApplyFuseAssignments(const std::vector<FuseField>& fields, std::string_view text, FuseBytes& bytes,
                          std::string& error) {
  FuseBytes work = bytes;
  size_t start = 0;
  for (;;) {
    const size_t comma = NextAssignment(text, start);
    const std::string_view item =
        Trimmed(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos || Trimmed(item.substr(0, eq)).empty()) {
      error = "'" + std::string(item) + "' is not NAME=VALUE";
      return false;
    }
    const std::string name = Upper(Trimmed(item.substr(0, eq)));
    const std::string_view value = Trimmed(item.substr(eq + 1));
    auto field = std::find_if(fields.begin(), fields.end(), [&](const FuseField& f) { return Upper(f.name) == name; });
    if (field == fields.end()) {
      error = "no fuse setting named " + std::string(Trimmed(item.substr(0, eq))) + "; the part has:";
      for (const FuseField& f : fields) error += " " + f.name;
      return false;
    }
    const std::optional<uint8_t> bits =
        field->SingleBit() ? BitValue(*field, value, error) : GroupValue(*field, value, error);
    if (!bits) return false;
    // With work 0xFF, mask 0x0F and bits 0x02, the result is 0xF0 | 0x02 = 0xF2.
    work[field->byte] = static_cast<uint8_t>((work[field->byte] & ~field->mask) | (*bits & field->mask));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  bytes = work;
  return true;
}

// An enabled box named by a rule raises a hazard only when its bit changes to the rule's dangerous
// value, so a bit already there raises nothing. The clock group raises one when its option moves
// from an Internal kind to an External kind.
std::vector<FuseHazard> LockOutHazards(const FuseDialogModel& model, int count, const FuseBytes& current,
                                       const FuseBytes& next) {
  std::vector<FuseHazard> hazards;
  const int bytes = std::min(count, 3);
  for (int byte = 0; byte < bytes; ++byte)
    for (int b = 7; b >= 0; --b) {
      const BitBox& box = Box(model, byte, b);
      if (!box.enabled) continue;
      for (const BitRule& rule : kBitRules) {
        if (Upper(box.caption) != rule.name) continue;
        const uint8_t was = (current[byte] >> b) & 1, will = (next[byte] >> b) & 1;
        if (will == rule.dangerous && was != will) hazards.push_back({box.caption, byte, rule.effect});
      }
    }

  // Fields are rebuilt from the model with the byte count already limited to 3.
  const std::vector<FuseField> fields = NamedFuseFields(model, bytes);
  if (const FuseField* clock = ClockGroup(fields, model)) {
    const FuseOption* was = OptionFor(*clock, current[clock->byte]);
    const FuseOption* will = OptionFor(*clock, next[clock->byte]);
    // Both options are non-null inside this branch, since KindOf gives Unknown for null.
    if (KindOf(was) == ClockKind::Internal && KindOf(will) == ClockKind::External) {
      std::string bits;
      const uint8_t changed = static_cast<uint8_t>((current[clock->byte] ^ next[clock->byte]) & clock->mask);
      for (int b = 7; b >= 0; --b) {
        const BitBox& box = Box(model, clock->byte, b);
        if ((changed & (1u << b)) && box.enabled && Upper(box.caption).rfind("CKSEL", 0) == 0)
          bits += (bits.empty() ? "" : ", ") + box.caption;
      }
      // The changed enabled CKSEL bits are named; when none changed, the group's name stands
      // instead.
      hazards.push_back({bits.empty() ? clock->name : bits, clock->byte,
                         "select \"" + will->text + "\" instead of \"" + was->text +
                             "\"; without that external clock or crystal the chip stops and serial programming "
                             "cannot reach it"});
    }
  }
  return hazards;
}

// Chains the checks: pre is judged against factory, then final against pre, or against factory
// when pre is null. A null final adds nothing.
std::vector<FuseHazard> AutoRunHazards(const FuseDialogModel& model, int count, const FuseBytes& factory,
                                       const FuseBytes* pre, const FuseBytes* final) {
  std::vector<FuseHazard> hazards;
  FuseBytes onChip = factory;
  for (const FuseBytes* values : {pre, final}) {
    if (!values) continue;
    for (FuseHazard& h : LockOutHazards(model, count, onChip, *values)) hazards.push_back(std::move(h));
    onChip = *values;
  }
  return hazards;
}

std::string HazardText(const FuseHazard& hazard) {
  return hazard.bits + " (" + FuseByteName(hazard.byte) + " fuse) " + hazard.effect;
}

// Named bits 0x3F under progMask 0xFF compare on 0x3F. A byte with no enabled box falls back to
// 0xFF & progMask. Bytes outside 0..2, the lock byte included, give 0.
uint8_t VerifiedFuseBits(const FuseDialogModel& model, int byte, uint8_t progMask) {
  if (byte < 0 || byte > 2) return 0;
  uint8_t named = 0;
  for (int b = 0; b < 8; ++b)
    if (Box(model, byte, b).enabled) named = static_cast<uint8_t>(named | (1u << b));
  return static_cast<uint8_t>((named ? named : 0xFF) & progMask);
}

// No enabled lock box means all 8 bits are compared.
uint8_t VerifiedLockBits(const FuseDialogModel& model) {
  uint8_t named = 0;
  for (int b = 0; b < 8; ++b)
    if (Box(model, kLockBits, b).enabled) named = static_cast<uint8_t>(named | (1u << b));
  return named ? named : 0xFF;
}

}  // namespace quorvel::chipdb
