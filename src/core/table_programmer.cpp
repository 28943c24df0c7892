/*
 * Adapts one family's driver set to the Programmer interface. Open must run first: it installs a
 * fresh set into ops_ and sets traits_ from what the set's open answered. Each later call forwards
 * to its operation and maps a nonzero answer to Ok. A missing operation is skipped, gives
 * NotSupported, or gives NoEcho in Enter.
 */
#include "core/table_programmer.h"

namespace quorvel {

bool TableProgrammer::Open() {
  ops_ = install_ ? install_() : ProgrammerOps{};
  opened_ = ops_.open ? ops_.open() : 0;
  // Only answers of 1 or more are an open device.
  if (opened_ <= 0) return false;
  // Without a traits function, a default ProgrammerTraits is kept even though the device opened.
  traits_ = traitsFor_ ? traitsFor_(opened_) : ProgrammerTraits{};
  return true;
}

void TableProgrammer::Close(const Target& t) {
  if (ops_.close) ops_.close(t.chipClass);
}

Status TableProgrammer::Enter(const Target& t) {
  // Bit 7 drives a clock to the target, bits 0-6 name the chip family.
  const int enable = (t.enabledXtal ? 0x80 : 0) | t.chipClass;
  // A set without initialize answers NoEcho, the same as a failed entry.
  return ops_.initialize && ops_.initialize(enable) != 0 ? Status::Ok : Status::NoEcho;
}

Status TableProgrammer::Transfer(const uint8_t instruction[4], uint8_t reply[4]) {
  if (!ops_.cmd) return Status::NotSupported;
  return ops_.cmd(instruction, reply) != 0 ? Status::Ok : Status::CommError;
}

Status TableProgrammer::PagedLoad(uint8_t* buffer, uint8_t memory, int length, int address) {
  if (!ops_.paged_load) return Status::NotSupported;
  return ops_.paged_load(buffer, memory, length, address) != 0 ? Status::Ok : Status::CommError;
}

Status TableProgrammer::PagedWrite(const uint8_t* buffer, uint8_t memory, int page, int length, int address,
                                   uint8_t flags) {
  if (!ops_.paged_write) return Status::NotSupported;
  return ops_.paged_write(buffer, memory, page, length, address, flags) != 0 ? Status::Ok : Status::CommError;
}

void TableProgrammer::FinishImage() {
  if (ops_.finish_image) ops_.finish_image();
}

}  // namespace quorvel
