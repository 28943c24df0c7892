// The three installers of the driver table. Each writes the operations of one
// driver set into the context's table: the USBasp set fills all seven slots,
// the two bit-bang sets the first six and leave finish_image as it was. A set
// that this build does not offer leaves the table empty in the slots it would
// have written, so that the next `open` reports no device.
#pragma once

#include "core/context.h"

namespace quorvel {

void InstallUsbaspDriver(ProgrammingContext& ctx);
void InstallParallelDriver(ProgrammingContext& ctx);
void InstallSerialDriver(ProgrammingContext& ctx);

}  // namespace quorvel
