#include "core/context.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "core/texts.h"

namespace quorvel {
namespace {

// The device buffer is 16 MiB: backed by huge pages, filling it costs a few
// page faults instead of thousands. Only a hint; the kernel may ignore it.
void AdviseHugePages(uint8_t* data, size_t size) {
  constexpr uintptr_t kHugePage = 2u << 20;
  const uintptr_t first = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

ProgrammingContext::ProgrammingContext(OperatorPort& port, Hardware hardware)
    : port_(port), hardware_(std::move(hardware)) {
  ChipList.resize(kChipListSize);
  DeviceBuffer = std::make_unique_for_overwrite<uint8_t[]>(kDeviceBufferSize);
  AdviseHugePages(DeviceBuffer.get(), kDeviceBufferSize);
  std::fill_n(DeviceBuffer.get(), kDeviceBufferSize, uint8_t{0xFF});
  CurrentChip = &ChipList[0];
  WriteCounter = 1;
  // The delay loop is measured once per process, when a cable first needs it.
  BitDelayUs = 2;
  IsHvModel = 0;
}

ProgrammingContext::~ProgrammingContext() = default;

const char* ProgrammingContext::T(const Text& text) const { return Tr(text, ChineseUi != 0); }

void ProgrammingContext::NoteError(ErrorCode code, const Text& text, std::optional<uint32_t> address) {
  NoteError(code, text.en, text.zh, address);
}

void ProgrammingContext::NoteError(ErrorCode code, std::string en, std::string zh, std::optional<uint32_t> address) {
  if (!recording_ || result_.code != ErrorCode::None) return;
  result_.code = code;
  result_.messageEn = std::move(en);
  result_.messageZh = std::move(zh);
  result_.address = address;
}

void ProgrammingContext::RecordingPort::MessageBox(std::string_view caption, std::string_view text, BoxIcon icon) {
  // A box the operation did not note itself: its text, as shown, in both fields.
  if (icon == BoxIcon::Error) ctx_.NoteError(ErrorCode::Failed, std::string(text), std::string(text));
  inner_.MessageBox(caption, text, icon);
}

uint16_t BufferChecksum(const uint8_t* buffer, size_t length) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < length; i += 2) sum += static_cast<uint32_t>(buffer[i]) | (static_cast<uint32_t>(buffer[i + 1]) << 8);
  if (i < length) sum += buffer[i];
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

}  // namespace quorvel
