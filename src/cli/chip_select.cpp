/*
 * Loads the chip catalogue from the data folder into a session and selects a part by name for the
 * command-line tools. LoadSessionCatalogue fills the session's context and a ChipDatabase, and
 * SelectChipByName then finds the name in the selector, refuses a high-voltage-only part without
 * high-voltage mode, and loads the part through chipdb::SelectPart. SelectChipFromOptions and
 * SelectChipToDescribe run these two steps in that order, while CheckChipName only loads the
 * catalogue and looks the name up. Every failure prints to stderr and stores its exit status
 * through Fail; an unknown name also lists the closest catalogue names.
 */
#include "cli/chip_select.h"

#include <algorithm>
#include <cstdio>

#include "chipdb/data_folder.h"
#include "files/safe_paths.h"

namespace quorvel::cli {
namespace {

// Folds ASCII letters only; any other byte, including UTF-8, is left as it is.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Levenshtein distance kept in a single row of b.size()+1 cells, so memory grows with b only. For
// example, "atmega8" against "atmega88" gives 1 (one insertion), and "abc" against "" gives 3.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous row's value at j-1 before it is overwritten: it is the substitution cell
    // for the next j.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      // The three choices are deletion (cell above), insertion (cell to the left) and substitution
      // (the diagonal, free when the characters match).
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// Always returns false, so callers can write `return Fail(...)`. With a null exitStatus the status
// is simply dropped.
bool Fail(int* exitStatus, int status) {
  if (exitStatus) *exitStatus = status;
  return false;
}

}  // namespace

std::vector<std::string> ClosestChipNames(const chipdb::ChipSelector& selector, const std::string& name, size_t count) {
  const std::string wanted = Lower(name);
  struct Candidate {
    bool contains;
    size_t distance;
    size_t index;
  };
  std::vector<Candidate> candidates;
  for (size_t i = 0; i < selector.items.size(); ++i) {
    const std::string text = Lower(selector.items[i].text);
    // An empty name contains nothing, so every candidate ranks by distance alone. That distance is
    // then the name's length, which puts the shortest names first.
    const bool contains =
        !wanted.empty() && (text.find(wanted) != std::string::npos || wanted.find(text) != std::string::npos);
    candidates.push_back({contains, EditDistance(wanted, text), i});
  }
  // Names that contain the query, or are contained in it, come first, then lower distance. Ties
  // keep catalogue order, so the same query always gives the same list.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.contains != b.contains) return a.contains;
    if (a.distance != b.distance) return a.distance < b.distance;
    return a.index < b.index;
  });
  std::vector<std::string> names;
  // A count of 0 gives an empty list. A catalogue with fewer items than count gives all of them.
  for (size_t i = 0; i < candidates.size() && names.size() < count; ++i)
    names.push_back(selector.items[candidates[i].index].text);
  return names;
}

namespace {

// Always ends in Fail with kExitUsage, so it can close an `||` chain as the failing branch.
bool UnknownChip(const chipdb::ChipDatabase& db, const std::string& name, int* exitStatus) {
  std::string closest;
  for (const std::string& n : ClosestChipNames(db.selector, name, 5)) closest += (closest.empty() ? "" : ", ") + n;
  // The name may come from a project file: its bytes are shown escaped.
  std::fprintf(stderr, "quorvel-cli: unknown chip '%s'; closest: %s\n", files::Printable(name).c_str(), closest.c_str());
  std::fprintf(stderr, "usage: quorvel-cli --chip NAME ... ('quorvel-cli chips' lists every chip)\n");
  return Fail(exitStatus, kExitUsage);
}

}  // namespace

bool CheckChipName(Session& session, const std::string& name, int* exitStatus) {
  chipdb::ChipDatabase db;
  if (!LoadSessionCatalogue(session, db, exitStatus)) return false;
  // Short-circuits: a found name returns true without printing anything. Otherwise UnknownChip
  // prints the closest names and returns false.
  return chipdb::FindSelectorItem(db.selector, name) >= 0 || UnknownChip(db, name, exitStatus);
}

bool LoadSessionCatalogue(Session& session, chipdb::ChipDatabase& db, int* exitStatus) {
  ProgrammingContext& ctx = session.Context();
  db.dataDir = chipdb::FindDataFolder(session.Options().dataDir);
  // A count of 0 from LoadCatalogue is taken to mean there is no catalogue.
  if (chipdb::LoadCatalogue(ctx, db) == 0) {
    std::fprintf(stderr, "quorvel-cli: no chip catalogue in %s (config.xml missing or empty; see --data)\n",
                 db.dataDir.c_str());
    return Fail(exitStatus, kExitFailed);
  }
  return true;
}

bool SelectChipByName(Session& session, chipdb::ChipDatabase& db, const std::string& name, int* exitStatus) {
  ProgrammingContext& ctx = session.Context();
  const int index = chipdb::FindSelectorItem(db.selector, name);
  if (index < 0) return UnknownChip(db, name, exitStatus);
  // --hv can only raise highVoltage, never clear it. This keeps the 1 that SelectChipToDescribe
  // sets beforehand.
  if (session.Options().hv) ctx.Options.highVoltage = 1;
  if (db.selector.items[index].icon == chipdb::kHvOnlyIcon && ctx.Options.highVoltage == 0) {
    // The window would silently go back to the previous chip; here that would
    // program another part than the one named, so refuse instead.
    std::fprintf(stderr, "quorvel-cli: %s can only be programmed in high-voltage mode (add --hv)\n",
                 db.selector.items[index].text.c_str());
    return Fail(exitStatus, kExitUsage);
  }
  // As the menu does it: the selector moves to the first matching item, and the
  // index is what the selection falls back to.
  db.selector.itemIndex = index;
  // Both the selector and the context get the same index before SelectPart loads the description.
  ctx.SelectedChipIndex = index;
  // When SelectPart fails, nothing is printed here; only kExitFailed is stored.
  if (!chipdb::SelectPart(ctx, db)) return Fail(exitStatus, kExitFailed);
  return true;
}

bool SelectChipToDescribe(Session& session, chipdb::ChipDatabase& db, const std::string& name, int* exitStatus) {
  if (!LoadSessionCatalogue(session, db, exitStatus)) return false;
  // Forces high-voltage mode so the high-voltage-only check in SelectChipByName never refuses a
  // part that is only being described.
  session.Context().Options.highVoltage = 1;
  return SelectChipByName(session, db, name, exitStatus);
}

bool SelectChipFromOptions(Session& session, chipdb::ChipDatabase& db, int* exitStatus) {
  const std::string& name = session.Options().chip;
  // Checked before the catalogue loads, so a missing --chip is reported as usage even when the
  // data folder is also missing.
  if (name.empty()) {
    std::fprintf(stderr, "quorvel-cli: no chip given; name it with --chip NAME ('quorvel-cli chips' lists them)\n");
    return Fail(exitStatus, kExitUsage);
  }
  if (!LoadSessionCatalogue(session, db, exitStatus)) return false;
  return SelectChipByName(session, db, name, exitStatus);
}

// For callers that need no selector or fuse model afterwards: the database is a local that is
// discarded.
bool SelectChipFromOptions(Session& session, int* exitStatus) {
  chipdb::ChipDatabase db;
  return SelectChipFromOptions(session, db, exitStatus);
}

}  // namespace quorvel::cli
