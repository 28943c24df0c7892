// Program Fuse and Auto behind the guard against fuse values that lock the
// chip out of serial programming.
#pragma once

#include "chipdb/fuse_model.h"
#include "core/auto_sequence.h"
#include "core/context.h"
#include "core/operation.h"

namespace quorvel::ui {

// Reads the chip's fuses first; when writing FuseWriteValues over them would
// lock the chip out (chipdb::LockOutHazards), the operator is asked with every
// such bit named, No being the default, and a No writes nothing (Failed). In
// high-voltage mode, which can recover such a chip, a red log line warns and
// the write goes on. Runs on the operation's worker.
Result GuardedProgramFuse(ProgrammingContext& ctx, const chipdb::FuseDialogModel& model);

// Auto with the same guard over its checked fuse steps, judged before the
// run against the part's default fuses (a chip as it comes from the factory).
// Once confirmed, the same chip and values are not asked about again.
// `report`, when given, receives what the run did (empty when it never ran).
Result GuardedAuto(ProgrammingContext& ctx, const chipdb::FuseDialogModel& model, AutoReport* report = nullptr);

}  // namespace quorvel::ui
