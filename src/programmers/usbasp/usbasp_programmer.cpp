#include "programmers/usbasp/usbasp_programmer.h"

#include "core/table_programmer.h"
#include "programmers/usbasp/usbasp_wire.h"

namespace quorvel::usbasp {

ProgrammerTraits UsbaspTraits(int kind) {
  ProgrammerTraits traits;
  traits.deviceKind = kind;
  traits.pageMask = UsePageMaskFor(kind);
  traits.flashAbove64K = !traits.pageMask;
  traits.pagedImageStore = kind != kKindUSBasp;
  return traits;
}

std::unique_ptr<Programmer> MakeUsbaspProgrammer(std::function<ProgrammerOps()> install) {
  return std::make_unique<TableProgrammer>("usbasp", std::move(install), UsbaspTraits);
}

}  // namespace quorvel::usbasp
