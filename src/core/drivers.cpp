#include "core/drivers.h"

#include <utility>

namespace quorvel {
namespace {

// Slots 1-6 of a set; finish_image is the caller's business.
void WriteSixSlots(ProgrammerOps& table, ProgrammerOps&& set) {
  table.open = std::move(set.open);
  table.initialize = std::move(set.initialize);
  table.close = std::move(set.close);
  table.paged_load = std::move(set.paged_load);
  table.paged_write = std::move(set.paged_write);
  table.cmd = std::move(set.cmd);
}

ProgrammerOps Build(const std::function<ProgrammerOps(ProgrammingContext&)>& factory, ProgrammingContext& ctx) {
  return factory ? factory(ctx) : ProgrammerOps{};
}

}  // namespace

void InstallUsbaspDriver(ProgrammingContext& ctx) {
  ProgrammerOps set = Build(ctx.Drivers.usbasp, ctx);
  std::function<void()> finish = std::move(set.finish_image);
  WriteSixSlots(ctx.Ops, std::move(set));
  ctx.Ops.finish_image = std::move(finish);
}

void InstallParallelDriver(ProgrammingContext& ctx) { WriteSixSlots(ctx.Ops, Build(ctx.Drivers.parallel, ctx)); }

void InstallSerialDriver(ProgrammingContext& ctx) { WriteSixSlots(ctx.Ops, Build(ctx.Drivers.serial, ctx)); }

}  // namespace quorvel
