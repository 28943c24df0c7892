#include "programmers/bitbang/cable_programmer.h"

#include "core/engine.h"
#include "core/table_programmer.h"

namespace quorvel::bitbang {

ProgrammerTraits CableTraits(int) {
  ProgrammerTraits traits;
  traits.pageMask = true;
  traits.readsBackFuses = true;
  traits.pagedImageStore = false;
  return traits;
}

std::unique_ptr<Programmer> MakeCableProgrammer(ProgrammingContext& ctx, CableKind cableKind,
                                                std::function<ProgrammerOps(ProgrammingContext&)> driver) {
  if (!driver) return nullptr;
  return std::make_unique<TableProgrammer>(
      cableKind == CableKind::Parallel ? "lpt" : "serial",
      [driver = std::move(driver), cableKind, &ctx] {
        if (ctx.Cable.kind != cableKind || !PrepareCable(ctx)) return ProgrammerOps{};
        return driver(ctx);
      },
      CableTraits);
}

}  // namespace quorvel::bitbang
