/*
 * Turns the comma-separated fault text into a FaultPlan and writes a plan back as text. Parse
 * fills a local plan and moves it into the caller's only once every item is accepted. The first
 * bad item stops parsing and leaves the caller's plan empty.
 */
#include "sim/faults.h"

#include <cerrno>
#include <cstdlib>

namespace quorvel::sim {

namespace {

// Only spaces and tabs are stripped; any other whitespace stays and makes the item fail to match.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Decimal, or hexadecimal after 0x.
bool ParseNumber(std::string_view text, uint64_t max, uint64_t& value) {
  const std::string s(Trim(text));
  // Signs are refused here because strtoull would otherwise accept them, and it wraps "-1" to the
  // largest value.
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  int base = 10;
  const char* begin = s.c_str();
  // The size check needs at least one digit after the prefix. "0x" alone stays decimal, stops at
  // the x and is refused by the end check.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    begin += 2;
  }
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(begin, &end, base);
  // The whole trimmed text must be used up and the value must be at most max. So "12abc" fails,
  // and so does "1001" for swap.
  if (errno != 0 || end == begin || *end != '\0' || v > max) return false;
  value = v;
  return true;
}

}  // namespace

bool FaultPlan::Parse(std::string_view text, FaultPlan& plan, std::string* error) {
  FaultPlan result;
  auto fail = [&](std::string_view item, const char* why) {
    if (error) *error = "bad fault item '" + std::string(item) + "': " + why;
    plan = FaultPlan();
    return false;
  };
  // Empty items, as in ",transfer:3,,", are skipped, so an empty or all-comma text gives an empty
  // plan.
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = Trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (item.empty()) continue;
    const size_t colon = item.find(':');
    const std::string_view key = Trim(item.substr(0, colon));
    const std::string_view arg = colon == std::string_view::npos ? std::string_view() : item.substr(colon + 1);
    // A colon with nothing after it still counts as an argument, which then fails as a number.
    // noanswer and busy take no colon at all.
    const bool hasArg = colon != std::string_view::npos;
    uint64_t n = 0;
    if (key == "transfer") {
      if (!hasArg || !ParseNumber(arg, UINT64_MAX, n) || n == 0) return fail(item, "expected transfer:N with N >= 1");
      result.FailTransfer(n);
    } else if (key == "stuck") {
      if (!hasArg || !ParseNumber(arg, 0xFFFFFFFFull, n)) return fail(item, "expected stuck:ADDRESS");
      result.AddStuckCell(static_cast<uint32_t>(n));
    } else if (key == "noanswer" && !hasArg) {
      result.SetNoAnswer();
    } else if (key == "busy" && !hasArg) {
      result.SetStaysBusy();
    } else if (key == "swap") {
      if (!hasArg || !ParseNumber(arg, 1000, n) || n == 0) return fail(item, "expected swap:N with N from 1 to 1000");
      result.SetSwapAfter(static_cast<unsigned>(n));
    } else {
      return fail(item, "unknown fault (transfer:N, noanswer, stuck:ADDRESS, busy, swap:N)");
    }
  }
  plan = std::move(result);
  return true;
}

// Items come out grouped by kind, with stuck addresses in hex, not in the order they were parsed.
// Parsing the result gives an equal plan.
std::string FaultPlan::ToString() const {
  std::string out;
  auto add = [&](const std::string& item) {
    if (!out.empty()) out += ',';
    out += item;
  };
  for (uint64_t n : failTransfers_) add("transfer:" + std::to_string(n));
  if (noAnswer_) add("noanswer");
  if (swapAfter_) add("swap:" + std::to_string(swapAfter_));
  for (uint32_t a : stuckCells_) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "stuck:0x%X", a);
    add(buf);
  }
  if (staysBusy_) add("busy");
  return out;
}

}  // namespace quorvel::sim
