// The frame every device command of the main window runs in: one operation
// at a time per context, a chip selected before anything is touched, the
// target and the programmer released on every path, and a stop request
// honoured between transfers.
#pragma once

#include <functional>

#include "quorvel/result.h"

namespace quorvel {

class ProgrammingContext;

class OperationFrame {
 public:
  enum ChipNeed { kNeedsChip, kAnyChip };

  // Runs `body` (true: it logged its success line) as the one operation of
  // `ctx`. Refused as Busy while another runs, with no device contact and no
  // box; refused with the "No chip selected" box when the body needs a chip.
  // Whatever the body leaves connected is released. A stop request is
  // dropped when the operation ends. The result carries the first error the
  // body reported (see NoteError) or, failing that, the text of its first
  // error box.
  static Result Run(ProgrammingContext& ctx, const std::function<bool()>& body, ChipNeed need = kNeedsChip);
};

// A cancellation checkpoint inside an operation. False while the operation
// may go on; true once a stop was requested: the target is then released
// with its normal leave sequence, the status reads "Ready", and the frame
// shows the one "Operation cancelled" box when the body returns.
bool CancelPoint(ProgrammingContext& ctx);

}  // namespace quorvel
