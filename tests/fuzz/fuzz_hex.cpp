// Intel HEX reader on arbitrary text: it never reads or writes outside its
// buffers (the buffer is an exact heap allocation), shows exactly one error
// box (two at a missing end record) and yields 0 on every fault, and what it
// loaded comes back unchanged through the writer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "files/intel_hex.h"
#include "tests/fuzz/fuzz_support.h"

using namespace quorvel;

namespace {

// `buffer` is an exact heap allocation of the capacity, kept between inputs.
void ReadOnce(std::string_view text, std::vector<uint8_t>& buffer, size_t blockSize) {
  const size_t capacity = buffer.size();
  std::fill(buffer.begin(), buffer.end(), uint8_t{0xFF});
  fuzz::CountingPort port;
  files::LineReader lines(text, blockSize);
  const int32_t result = ReadIntelHexLines(port, lines, buffer.data(), capacity);
  fuzz::Check(result >= 0 && static_cast<size_t>(result) <= capacity, "a result outside the buffer");
  if (!port.texts.empty()) {
    fuzz::Check(result == 0, "an error box with a non-zero result");
    fuzz::Check(port.texts.size() == 1 || (port.texts.size() == 2 && port.texts[0] == "File Read Operation Failed" &&
                                           port.texts[1] == "Error reading File"),
                "more error boxes than one fault gives");
    return;
  }
  // Written back and read again, the loaded range is the same.
  fuzz::StringSink sink;
  WriteIntelHexTo(sink, buffer.data(), static_cast<size_t>(result));
  std::vector<uint8_t> again(static_cast<size_t>(result), 0xFF);
  files::LineReader reread(sink.text, 4096);
  fuzz::CountingPort quiet;
  ReadIntelHexLines(quiet, reread, again.data(), again.size());
  fuzz::Check(quiet.texts.empty(), "the writer's output does not read back");
  fuzz::Check(again.empty() || std::memcmp(again.data(), buffer.data(), again.size()) == 0,
              "the round trip changed the data");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static std::vector<uint8_t> small(0x100), large(0x20000);
  ReadOnce(text, small, files::LineReader::kLineView);  // small: capacity faults, long lines
  ReadOnce(text, large, 4096);                            // past 64 KiB: both bases
  return 0;
}
