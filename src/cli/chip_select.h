// Chip selection for the device commands: the catalogue from the data folder
// and the part named by --chip, chosen the way the catalogue menu chooses it.
#pragma once

#include <string>
#include <vector>

#include "chipdb/catalogue.h"
#include "cli/session.h"

namespace quorvel::cli {

// Loads the catalogue (config.xml in the data folder: --data, else QUORVEL_DATA,
// else beside the executable, else the installed share/quorvel) into the
// session's context and selects the part named by --chip: the first entry whose
// name matches ignoring letter case, then its part description is loaded as the
// selector does it. --hv lets a high-voltage-only part be chosen.
//
// Returns true when the part is selected and its description loaded. Otherwise
// it has already told the operator why and returns false; `exitStatus` (when
// given) receives what the command should return: kExitUsage for no --chip, an
// unknown name (the closest catalogue names are listed) or a high-voltage-only
// part without --hv; kExitFailed for a missing catalogue or when the
// description showed an error.
bool SelectChipFromOptions(Session& session, int* exitStatus = nullptr);
// The same, keeping the selector, the fuse dialog model and the enabled
// commands of the selected part in `db`.
bool SelectChipFromOptions(Session& session, chipdb::ChipDatabase& db, int* exitStatus = nullptr);

// The two halves: the catalogue into the session's context and `db`
// (false with a message when there is none), and the selection by name.
bool LoadSessionCatalogue(Session& session, chipdb::ChipDatabase& db, int* exitStatus = nullptr);
// True when the catalogue knows `name`; else says so with the closest names
// (exit status 2), as selecting it would.
bool CheckChipName(Session& session, const std::string& name, int* exitStatus = nullptr);
bool SelectChipByName(Session& session, chipdb::ChipDatabase& db, const std::string& name, int* exitStatus = nullptr);
// Loads the catalogue and selects `name` to describe it: a high-voltage-only
// part is fine in any mode here. False after the message (exit status set).
bool SelectChipToDescribe(Session& session, chipdb::ChipDatabase& db, const std::string& name, int* exitStatus);

// Up to `count` catalogue names closest to `name`: names containing it (or
// contained in it) first, then by edit distance ignoring case.
std::vector<std::string> ClosestChipNames(const chipdb::ChipSelector& selector, const std::string& name, size_t count);

}  // namespace quorvel::cli
