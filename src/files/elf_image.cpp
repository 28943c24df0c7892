#include "files/elf_image.h"

#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/line_reader.h"

namespace quorvel {
namespace {

constexpr uint32_t kRamBase = 0x800000;
constexpr uint32_t kRegionSize = 0x10000;

bool LibraryReady() {
  static const bool ready = elf_version(EV_CURRENT) != EV_NONE;
  return ready;
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Places `bytes` at `offset` of `memory`, growing it with 0xFF.
void Place(std::vector<uint8_t>& memory, uint64_t offset, const uint8_t* bytes, size_t n) {
  if (memory.size() < offset + n) memory.resize(offset + n, 0xFF);
  std::memcpy(memory.data() + offset, bytes, n);
}

// The address a section is loaded at: inside a loaded segment's file image it
// is the segment's physical address plus the section's place in it (.data
// keeps its initial values in Flash behind .text), else its own address.
uint64_t LoadAddress(Elf* elf, size_t segments, const GElf_Shdr& section) {
  for (size_t i = 0; i < segments; ++i) {
    GElf_Phdr ph;
    if (!gelf_getphdr(elf, static_cast<int>(i), &ph) || ph.p_type != PT_LOAD) continue;
    if (section.sh_offset >= ph.p_offset && section.sh_offset + section.sh_size <= ph.p_offset + ph.p_filesz)
      return ph.p_paddr + (section.sh_offset - ph.p_offset);
  }
  return section.sh_addr;
}

class ElfHandle {
 public:
  explicit ElfHandle(std::vector<char>& bytes) : elf_(elf_memory(bytes.data(), bytes.size())) {}
  ~ElfHandle() {
    if (elf_) elf_end(elf_);
  }
  ElfHandle(const ElfHandle&) = delete;
  ElfHandle& operator=(const ElfHandle&) = delete;
  Elf* get() const { return elf_; }

 private:
  Elf* elf_;
};

// A section name fit for a one-line message.
std::string Printable(const char* name) {
  if (!name) return "?";
  std::string out;
  for (; *name && out.size() < 40; ++name) out += (*name >= 0x21 && *name <= 0x7E) ? *name : '?';
  return out.empty() ? "?" : out;
}

std::string Damaged() {
  const char* why = elf_errmsg(-1);
  return std::string("it is damaged (") + (why ? why : "unknown fault") + ")";
}

}  // namespace

bool IsElfFile(const std::string& path) {
  const int fd = files::OpenForReading(path);
  if (fd < 0) return false;
  unsigned char magic[SELFMAG] = {};
  size_t got = 0;
  while (got < sizeof magic) {
    const ssize_t n = ::read(fd, magic + got, sizeof magic - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return got == sizeof magic && std::memcmp(magic, ELFMAG, SELFMAG) == 0;
}

bool ParseElfImage(const uint8_t* data, size_t size, ElfImage& image, std::string& error, size_t flashLimit,
                   size_t eepromLimit) {
  image = ElfImage{};
  if (!LibraryReady()) {
    error = "the ELF library could not be set up";
    return false;
  }
  if (size < SELFMAG || std::memcmp(data, ELFMAG, SELFMAG) != 0) {
    error = "it does not start as an ELF file does";
    return false;
  }
  std::vector<char> bytes(data, data + size);
  const ElfHandle handle(bytes);
  Elf* elf = handle.get();
  GElf_Ehdr header;
  if (!elf || elf_kind(elf) != ELF_K_ELF || !gelf_getehdr(elf, &header)) {
    error = Damaged();
    return false;
  }
  if (header.e_type != ET_EXEC) {
    error = "it is no linked program (an object file or library instead)";
    return false;
  }
  size_t segments = 0, sections = 0, names = 0;
  if (elf_getphdrnum(elf, &segments) != 0 || elf_getshdrnum(elf, &sections) != 0 ||
      elf_getshdrstrndx(elf, &names) != 0) {
    error = Damaged();
    return false;
  }
  // The tables must lie within the file: a cut-off file would otherwise read
  // as a program without sections.
  auto within = [size](uint64_t offset, uint64_t count, uint64_t entry) {
    return offset <= size && (entry == 0 || count <= (size - offset) / entry);
  };
  if (!within(header.e_phoff, segments, header.e_phentsize) || !within(header.e_shoff, sections, header.e_shentsize)) {
    error = "it is damaged (its section or segment table lies beyond the end of the file)";
    return false;
  }
  if (sections == 0) {
    error = "it has no sections";
    return false;
  }

  ElfImage result;
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr section;
    if (!gelf_getshdr(scn, &section)) {
      error = Damaged();
      return false;
    }
    if (!(section.sh_flags & SHF_ALLOC) || section.sh_type == SHT_NOBITS || section.sh_size == 0) continue;
    const std::string name = Printable(elf_strptr(elf, names, section.sh_name));
    Elf_Data* contents = elf_getdata(scn, nullptr);
    if (!contents || contents->d_size != section.sh_size || !contents->d_buf) {
      error = "section " + name + ": " + Damaged();
      return false;
    }
    const auto* bytesIn = static_cast<const uint8_t*>(contents->d_buf);
    const size_t n = contents->d_size;
    const uint64_t address = LoadAddress(elf, segments, section);
    const uint64_t end = address + n;
    if (end < address) {
      error = "section " + name + " wraps around the address space";
      return false;
    }
    if (address < kRamBase) {
      if (end > flashLimit) {
        error = "section " + name + " reaches " + Hex(end) + ", beyond the " + Hex(flashLimit) + " bytes of Flash";
        return false;
      }
      Place(result.flash, address, bytesIn, n);
    } else if (address >= kElfEepromBase && address < kElfEepromBase + kRegionSize) {
      if (end - kElfEepromBase > eepromLimit) {
        error = "section " + name + " holds more EEPROM data than the " + std::to_string(eepromLimit) +
                " bytes that can be loaded";
        return false;
      }
      Place(result.eeprom, address - kElfEepromBase, bytesIn, n);
    } else if (address >= kElfFuseBase && address < kElfFuseBase + kRegionSize) {
      if (end - kElfFuseBase > 16) {
        error = "section " + name + " holds more fuse bytes than any part has";
        return false;
      }
      Place(result.fuses, address - kElfFuseBase, bytesIn, n);
    } else if (address >= kElfLockBase && address < kElfLockBase + kRegionSize) {
      if (address == kElfLockBase) result.lock = bytesIn[0];
    }
    // RAM without a load address, the signature rows and anything above are not programmed.
  }
  image = std::move(result);
  return true;
}

bool ReadElfFile(const std::string& path, ElfImage& image, std::string& error, size_t flashLimit, size_t eepromLimit) {
  const int fd = files::OpenForReading(path);
  if (fd < 0) {
    error = "it cannot be opened";
    return false;
  }
  std::vector<uint8_t> bytes;
  uint8_t block[65536];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      error = "it cannot be read";
      return false;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), block, block + n);
    if (bytes.size() > 256u * 1024 * 1024) {
      ::close(fd);
      error = "it is larger than any program for these chips";
      return false;
    }
  }
  ::close(fd);
  return ParseElfImage(bytes.data(), bytes.size(), image, error, flashLimit, eepromLimit);
}

}  // namespace quorvel
