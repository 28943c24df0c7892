// ELF reader on arbitrary bytes: it never reads outside the input, and it
// either refuses the input with one sentence or returns memories that stay
// within the limits it was given.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "files/elf_image.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kFlash = 0x40000, kEeprom = 0x1000;
  ElfImage image;
  std::string error;
  const bool ok = ParseElfImage(data, size, image, error, kFlash, kEeprom);
  if (ok ? (!error.empty() || image.flash.size() > kFlash || image.eeprom.size() > kEeprom || image.fuses.size() > 16)
         : (error.empty() || error.find('\n') != std::string::npos))
    std::abort();
  return 0;
}
