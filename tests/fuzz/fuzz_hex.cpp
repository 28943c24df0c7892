// Intel HEX reader on arbitrary text: it never reads or writes outside its
// buffers (the buffer is an exact heap allocation), shows exactly one error
// box (two at a missing end record) and yields 0 on every fault, and what it
// loaded comes back unchanged through the writer.
#include <cstdint>
#include <string_view>
#include <vector>

#include "files/intel_hex.h"
#include "tests/fuzz/fuzz_support.h"

using namespace quorvel;

namespace {

bool OneFault(const std::vector<std::string>& texts) {
  return texts.size() == 1 ||
         (texts.size() == 2 && texts[0] == "File Read Operation Failed" && texts[1] == "Error reading File");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static std::vector<uint8_t> small(0x100), large(0x20000);
  // small: capacity faults, long lines; large: past 64 KiB, both bases.
  fuzz::ReadOnce(text, small, files::LineReader::kLineView, ReadIntelHexLines, WriteIntelHexTo, OneFault);
  fuzz::ReadOnce(text, large, 4096, ReadIntelHexLines, WriteIntelHexTo, OneFault);
  return 0;
}
