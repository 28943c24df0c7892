/*
 * Checks how buffer files are loaded and saved. LoadBufferFile picks Intel HEX, S-records or raw
 * binary from the file-name extension, in any letter case, and sniffs the first character for
 * ".eep". SaveBufferFile writes the format a load of the same name would read. Saves run through a
 * files::FileSystem that a test can replace to fail one step, so a failed save can be shown to
 * leave the old file and no temporary file behind. Errors reach the operator as boxes on the
 * RecordingPort, in the interface language except for the readers' own messages, and loads return
 * the size and checksum labels the window shows.
 */
#include "files/buffer_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "files/intel_hex.h"
#include "tests/files/file_test_support.h"
#include "tests/support/recording_port.h"

namespace quorvel {
namespace {

using test::HexRecord;
using test::ReadFile;
using test::SRecord;
using test::WriteFile;
using Errors = std::vector<std::string>;

// A context on a RecordingPort and a VirtualClock, with a temporary folder for the files; Load
// reads a name inside that folder.
class BufferFiles : public testing::Test {
 protected:
  test::RecordingPort port;
  VirtualClock clock;
  ProgrammingContext ctx{port, Hardware{.clock = &clock}};
  test::TempDir dir;

  uint8_t* Flash() { return ctx.FlashBuffer().data(); }
  uint8_t* Eeprom() { return ctx.EepromBuffer().data(); }
  int32_t Load(const std::string& name, uint8_t* buffer, size_t capacity) {
    return LoadBufferFile(ctx, dir / name, buffer, capacity);
  }
};

// Only a dot in the last path component counts. The dot is kept, the letter case is kept, and a
// trailing dot alone gives ".".
TEST(FileExtensionOf, TakesTheLastDotOfTheFileName) {
  EXPECT_EQ(FileExtension("a.hex"), ".hex");
  EXPECT_EQ(FileExtension("dir/a.b.HEX"), ".HEX");
  EXPECT_EQ(FileExtension("dir.hex/firmware"), "");
  EXPECT_EQ(FileExtension("firmware"), "");
  EXPECT_EQ(FileExtension("dir/.eep"), ".eep");
  EXPECT_EQ(FileExtension("a."), ".");
}

// result is the length loaded, the highest address + 1: a HEX byte at 1 gives 2 and an S-record
// byte at 2 gives 3. Binary loads return the file size.
TEST_F(BufferFiles, ChoosesTheFormatByTheExtensionInAnyCase) {
  const std::string hex = HexRecord(0, 1, {0x11}) + "\r\n:00000001FF\r\n";
  const std::string srec = SRecord('1', 2, {0x22}) + "\r\nS9030000FC\r\n";
  struct Case {
    const char* name;
    std::string content;
    int32_t result;
    size_t at;
    uint8_t byte;
  };
  const Case cases[] = {
      {"a.hex", hex, 2, 1, 0x11},
      {"a.src", srec, 3, 2, 0x22},
      {"a.rom", srec, 3, 2, 0x22},
      {"a.eep", hex, 2, 1, 0x11},                                          // ':' first: Intel HEX
      {"b.eep", srec, 3, 2, 0x22},                                         // 'S' first: S-records
      {"c.eep", " " + hex, static_cast<int32_t>(hex.size()) + 1, 0, ' '},  // anything else: binary
      {"FIRMWARE.HEX", hex, 2, 1, 0x11},
      {"a.ihx", hex, 2, 1, 0x11},
      {"a.IHex", hex, 2, 1, 0x11},
      {"a.SRC", srec, 3, 2, 0x22},
      {"app.srec", srec, 3, 2, 0x22},
      {"app.s19", srec, 3, 2, 0x22},
      {"app.S28", srec, 3, 2, 0x22},
      {"app.s37", srec, 3, 2, 0x22},
      {"app.mot", srec, 3, 2, 0x22},
      {"D.EEP", srec, 3, 2, 0x22},
      {"app.s1", srec, static_cast<int32_t>(srec.size()), 0, 'S'},  // not a name of the format: binary
      {"a.bin", "\x01\x02\x03", 3, 2, 0x03},
      {"a.img", "\x04\x05", 2, 1, 0x05},
      {"noextension", "\x06", 1, 0, 0x06},
      {"empty.eep", "", 0, 0, 0xFF},  // no first character: binary
  };
  // Every case loads into a fresh 256-byte 0xFF buffer and checks one byte at its address.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / c.name, c.content);
    std::vector<uint8_t> buffer(256, 0xFF);
    EXPECT_EQ(Load(c.name, buffer.data(), buffer.size()), c.result);
    EXPECT_EQ(buffer[c.at], c.byte);
  }
  EXPECT_TRUE(port.boxes.empty());
}

// 8192 bytes fit and 8193 are refused, so the EEPROM buffer takes exactly 8192.
TEST_F(BufferFiles, BinaryFilesFitTheBufferOrAreRefused) {
  WriteFile(dir / "full.bin", std::string(8192, '\x5A'));
  WriteFile(dir / "over.bin", std::string(8193, '\x5A'));
  EXPECT_EQ(Load("full.bin", Eeprom(), kEepromBufferSize), 8192);
  EXPECT_TRUE(port.boxes.empty());

  std::fill_n(Eeprom(), kEepromBufferSize, uint8_t{0xFF});
  EXPECT_EQ(Load("over.bin", Eeprom(), kEepromBufferSize), 0);
  EXPECT_EQ(port.Errors(), Errors{"File is too big for Buffer"});
  // The size is checked before reading, so a refused file leaves the buffer as it was.
  EXPECT_EQ(Eeprom()[0], 0xFF);  // nothing read

  port.boxes.clear();
  EXPECT_EQ(Load("missing.bin", Eeprom(), kEepromBufferSize), 0);
  EXPECT_EQ(Load("missing.eep", Eeprom(), kEepromBufferSize), 0);
  EXPECT_EQ(Load("missing.hex", Eeprom(), kEepromBufferSize), 0);
  // Each names the file and why, whatever its format.
  EXPECT_EQ(port.Errors(), (Errors{"Can't open File " + (dir / "missing.bin") + ": no such file",
                                   "Can't open File " + (dir / "missing.eep") + ": no such file",
                                   "Can't open File " + (dir / "missing.hex") + ": no such file"}));
}

// For each format, a FIFO with no writer must be refused within 20 s. The error boxes differ by
// format.
TEST_F(BufferFiles, APipeWithoutWriterIsRefusedWithoutWaiting) {
  struct Case {
    const char* name;
    Errors errors;
  };
  const Case cases[] = {
      {"p.bin", {"Can't open File " + (dir / "p.bin") + ": not a regular file"}},
      // no first character, then not a regular file
      {"p.eep", {"Can't open File " + (dir / "p.eep") + ": not a regular file"}},
      {"p.hex", {"File Read Operation Failed", "Error reading File"}},
      {"p.src", {"File Read Operation Failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::mkfifo((dir / c.name).c_str(), 0600), 0);
    port.boxes.clear();
    auto load = std::async(std::launch::async, [&] { return Load(c.name, Eeprom(), kEepromBufferSize); });
    // If the load hangs, a writer end is opened briefly so the load can return and the test can go
    // on.
    if (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the load waits for a writer";
      ::close(::open((dir / c.name).c_str(), O_WRONLY | O_NONBLOCK));  // let it go
    }
    EXPECT_EQ(load.get(), 0);
    EXPECT_EQ(port.Errors(), c.errors);
  }
}

// With ChineseUi set, each of the four failures (missing file, too big, cannot create, HEX write
// error) shows its text in Chinese, still under the "Error" caption.
TEST_F(BufferFiles, ShowsLoadAndSaveErrorsInTheInterfaceLanguage) {
  ctx.ChineseUi = 1;
  WriteFile(dir / "over.bin", std::string(8193, '\0'));
  Load("missing.bin", Eeprom(), kEepromBufferSize);
  Load("over.bin", Eeprom(), kEepromBufferSize);
  const uint8_t data[2] = {1, 2};
  SaveBufferFile(ctx, dir / "no/such.bin", data, 2);
  SaveBufferFile(ctx, dir / "no/such.hex", data, 2);
  EXPECT_EQ(port.Errors(), (Errors{"不能打开文件 " + (dir / "missing.bin") + ": 文件不存在", "文件太大超过缓冲区。",
                                   "创建文件失败", "写入文件出错。"}));
  for (const auto& box : port.boxes) EXPECT_EQ(box.caption, "Error");

  // The readers' own messages stay English.
  port.boxes.clear();
  // An end record whose checksum does not match, reported in the reader's English text.
  WriteFile(dir / "bad.hex", ":00000001FE\n");
  Load("bad.hex", Flash(), kFlashBufferSize);
  EXPECT_EQ(port.Errors(), Errors{"Invalid EOF Record"});
}

TEST_F(BufferFiles, LoadFlashRoundsTheLengthUpAndLeavesTheEepromAlone) {
  WriteFile(dir / "e.bin", "\x01\x02\x03");
  // "Eprom:3/0" is the data length over the chip's EEPROM size, which is still 0 in this fixture.
  EXPECT_EQ(LoadEepromFile(ctx, dir / "e.bin").text, "Eprom:3/0");
  EXPECT_EQ(ctx.EepromDataLength, 3);

  std::vector<uint8_t> data(1001, 0x00);
  std::string hex;
  // The 1001 bytes are written as 32-byte Intel HEX records, with a shorter last record.
  for (size_t at = 0; at < data.size(); at += 32)
    hex += HexRecord(0, static_cast<unsigned>(at),
                     std::vector<uint8_t>(data.begin() + at, data.begin() + std::min(at + 32, data.size()))) +
           "\r\n";
  WriteFile(dir / "f.hex", hex + ":00000001FF\r\n");
  ctx.CurrentChip->flashsize = 131072;
  Flash()[5000] = 0x12;  // cleared by the load
  const FlashLabels labels = LoadFlashFile(ctx, dir / "f.hex");
  // 1001 is rounded up to an even 1002. Byte 1001 stays 0xFF, and the earlier 0x12 at 5000 is
  // erased by the load.
  EXPECT_EQ(ctx.FlashDataLength, 1002);
  EXPECT_EQ(labels.size.text, "Flash:1002/131072");
  EXPECT_FALSE(labels.size.red);
  EXPECT_EQ(Flash()[1000], 0x00);
  EXPECT_EQ(Flash()[1001], 0xFF);
  EXPECT_EQ(Flash()[5000], 0xFF);
  // 500 words of 0x0000 and the padded word 0xFF00: complement 0x00FF, no leading zeros.
  EXPECT_EQ(labels.checksum, "CheckSum = FF");
  EXPECT_EQ(ctx.EepromDataLength, 3);
  EXPECT_EQ(Eeprom()[0], 0x01);
  EXPECT_TRUE(port.boxes.empty());
}

TEST_F(BufferFiles, LabelsTurnRedWhenTheDataIsLongerThanTheChip) {
  WriteFile(dir / "f.bin", std::string(300, '\x01'));
  ctx.CurrentChip->flashsize = 256;
  const FlashLabels flash = LoadFlashFile(ctx, dir / "f.bin");
  EXPECT_EQ(flash.size.text, "Flash:300/256");
  EXPECT_TRUE(flash.size.red);
  // Words 0x0101, 150 of them: 150 * 0x101 = 0x9696, complement 0x6969.
  EXPECT_EQ(flash.checksum, "CheckSum = 6969");

  ctx.ChipInfo.EepromSize = 299;
  // Lengths over the chip's EEPROM size turn the label red, and an equal size does not.
  const SizeLabel eeprom = LoadEepromFile(ctx, dir / "f.bin");
  EXPECT_EQ(eeprom.text, "Eprom:300/299");
  EXPECT_TRUE(eeprom.red);
  ctx.ChipInfo.EepromSize = 300;
  EXPECT_FALSE(EepromSizeLabel(ctx).red);
}

TEST_F(BufferFiles, AFailedLoadLeavesLengthZeroAndWhatTheReaderStored) {
  WriteFile(dir / "f.hex", HexRecord(0, 0, {0x42, 0x43}) + "\n");  // no end record
  ctx.FlashDataLength = 77;
  const FlashLabels labels = LoadFlashFile(ctx, dir / "f.hex");
  // A HEX file without an end record fails: the length becomes 0 and the checksum is the
  // complement of nothing, FFFF. The bytes the reader already stored stay in the buffer.
  EXPECT_EQ(ctx.FlashDataLength, 0);
  EXPECT_EQ(labels.size.text, "Flash:0/0");
  EXPECT_EQ(labels.checksum, "CheckSum = FFFF");
  EXPECT_EQ(Flash()[0], 0x42);
  EXPECT_EQ(port.Errors(), (Errors{"File Read Operation Failed", "Error reading File"}));
}

TEST_F(BufferFiles, ChosenFilesBecomeTheBufferFileAndAreLogged) {
  WriteFile(dir / "f.bin", "\x01\x02");
  // A chosen file becomes the buffer's file name and the label's hint, and is logged in the
  // interface language.
  const FlashLabels flash = LoadFlashChosenFile(ctx, dir / "f.bin");
  EXPECT_EQ(ctx.FlashFileName, dir / "f.bin");
  EXPECT_EQ(flash.size.hint, dir / "f.bin");
  ctx.ChineseUi = 1;
  LoadEepromChosenFile(ctx, dir / "f.bin");
  EXPECT_EQ(ctx.EepromFileName, dir / "f.bin");
  ASSERT_EQ(port.log.size(), 2u);
  // The Flash line is at index 1 because the EEPROM load logged after it, and the newest line
  // comes first.
  EXPECT_EQ(port.log[1].rfind("Load Flash file " + (dir / "f.bin") + " (", 0), 0u) << port.log[1];
  EXPECT_EQ(port.log[0].rfind("调入 Eeprom 文件 " + (dir / "f.bin") + " (", 0), 0u) << port.log[0];
}

TEST_F(BufferFiles, DoubleClickOnASizeLabelClearsThatBufferOnly) {
  WriteFile(dir / "f.bin", "\x01\x02");
  LoadFlashChosenFile(ctx, dir / "f.bin");
  LoadEepromChosenFile(ctx, dir / "f.bin");
  // Clearing the Flash label erases only the Flash buffer, its name and its hint; the EEPROM data
  // and length stay.
  const SizeLabel flash = ClearFlashBuffer(ctx);
  EXPECT_EQ(flash.text, "Flash:0/0");
  EXPECT_EQ(flash.hint, "");
  EXPECT_EQ(ctx.FlashFileName, "");
  EXPECT_EQ(Flash()[0], 0xFF);
  EXPECT_EQ(Eeprom()[0], 0x01);
  EXPECT_EQ(ctx.EepromDataLength, 2);
  EXPECT_EQ(ClearEepromBuffer(ctx).text, "Eprom:0/0");
  EXPECT_EQ(Eeprom()[0], 0xFF);
  EXPECT_EQ(ctx.EepromFileName, "");
}

// Whatever the name, a saved file loads back as the data saved: the format
// of a save is the one a load of the same name reads.
TEST_F(BufferFiles, SavesInTheFormatALoadOfTheSameNameReads) {
  const uint8_t data[4] = {0x00, 0x01, 0xFF, 0x7F};
  const std::string binary(reinterpret_cast<const char*>(data), 4);
  const std::string hex = HexRecord(0, 0, {0x00, 0x01, 0xFF, 0x7F}) + "\r\n:00000001FF\r\n";
  // S-record saves begin with an S0 header record before the data and end with S9.
  const std::string srec = "S00600004844521B\r\n" + SRecord('1', 0, {0x00, 0x01, 0xFF, 0x7F}) + "\r\nS9030000FC\r\n";
  const std::pair<const char*, std::string> cases[] = {
      {"a.bin", binary}, {"a.hex", hex},    {"a.src", srec},    {"a.rom", srec},  {"a.eep", hex},
      {"b.BIN", binary}, {"b.HEX", hex},    {"a.ihx", hex},     {"a.IHEX", hex},  {"a.srec", srec},
      {"a.S19", srec},   {"a.img", binary}, {"noext", binary},  {"out.dat", binary}, {"dir.d/out", binary},
  };
  std::filesystem::create_directory(dir / "dir.d");
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(SaveBufferFile(ctx, dir / name, data, 4), SaveResult::Saved);
    EXPECT_EQ(ReadFile(dir / name), expected);
    // The 0xAA fill shows that the load writes exactly the 4 saved bytes.
    uint8_t back[8];
    std::fill_n(back, 8, uint8_t{0xAA});
    ASSERT_EQ(LoadBufferFile(ctx, dir / name, back, sizeof back), 4);
    EXPECT_TRUE(std::equal(data, data + 4, back));
  }
  EXPECT_TRUE(port.boxes.empty());
  EXPECT_TRUE(port.questions.empty());
}

TEST_F(BufferFiles, AsksBeforeReplacingAFile) {
  WriteFile(dir / "a.bin", "old");
  const uint8_t data[3] = {'n', 'e', 'w'};
  // The first question is declined, so the old content stays; the second is accepted and the file
  // is replaced.
  port.answers = {false, true};
  EXPECT_EQ(SaveBufferFile(ctx, dir / "a.bin", data, 3), SaveResult::Declined);
  EXPECT_EQ(ReadFile(dir / "a.bin"), "old");
  EXPECT_EQ(SaveBufferFile(ctx, dir / "a.bin", data, 3), SaveResult::Saved);
  EXPECT_EQ(ReadFile(dir / "a.bin"), "new");
  ASSERT_EQ(port.questions.size(), 2u);
  EXPECT_EQ(port.questions[0].caption, "Info");
  EXPECT_EQ(port.questions[0].text, "File already exists\nOverwrite ?");
  EXPECT_EQ(port.questions[0].icon, BoxIcon::Question);

  ctx.ChineseUi = 1;
  port.answers = {false};
  SaveBufferFile(ctx, dir / "a.bin", data, 3);
  // The question text follows the language, but the caption stays "Info".
  EXPECT_EQ(port.questions[2].text, "文件已存在,是否覆盖?");
  EXPECT_EQ(port.questions[2].caption, "Info");
}

// Makes a save fail at one of its steps: after so many bytes written, at the
// flush to disk, at the rename, or because the file it replaces is read-only.
class FailingFileSystem : public files::FileSystem {
 public:
  // Write fails once left_ bytes have passed; Sync, Rename and Permission fail that single step.
  enum class Step { Write, Sync, Rename, Permission };
  FailingFileSystem(Step step, size_t bytesBeforeFailure = 0) : step_(step), left_(bytesBeforeFailure) {}
  // Passes at most left_ bytes, so a save may see a short write before the ENOSPC failure.
  ssize_t Write(int fd, const void* data, size_t size) override {
    if (step_ != Step::Write) return FileSystem::Write(fd, data, size);
    if (left_ == 0) {
      errno = ENOSPC;
      return -1;
    }
    const ssize_t n = FileSystem::Write(fd, data, std::min(size, left_));
    if (n > 0) left_ -= static_cast<size_t>(n);
    return n;
  }
  int Sync(int fd) override {
    if (step_ == Step::Sync) {
      errno = EIO;
      return -1;
    }
    return FileSystem::Sync(fd);
  }
  // Reporting the path as not writable takes the save down its permission-failure path.
  bool MayWrite(const char* path) override { return step_ != Step::Permission && FileSystem::MayWrite(path); }
  int Rename(const char* from, const char* to) override {
    if (step_ == Step::Rename) {
      errno = EXDEV;
      return -1;
    }
    return FileSystem::Rename(from, to);
  }

 private:
  Step step_;
  size_t left_;
};

TEST_F(BufferFiles, AFailedSaveLeavesTheOldFileIntact) {
  using Step = FailingFileSystem::Step;
  // 600 KiB with gaps, so a failure after 300 KiB comes in the middle of the output.
  std::vector<uint8_t> image = test::ImageWithGaps(600 * 1024, 5);  // several output blocks
  struct Case {
    const char* name;
    Step step;
    size_t bytes;
    const char* message;
  };
  // Binary saves report "Error writing to File", while HEX and S-record saves report "Error
  // writing File". A refused permission is "Can't create File" for binary but "Error writing File"
  // for HEX.
  const Case cases[] = {
      {"a.bin", Step::Write, 300 * 1024, "Error writing to File"}, {"a.bin", Step::Write, 0, "Error writing to File"},
      {"a.bin", Step::Sync, 0, "Error writing to File"},           {"a.bin", Step::Rename, 0, "Error writing to File"},
      {"a.hex", Step::Write, 300 * 1024, "Error writing File"},    {"a.hex", Step::Sync, 0, "Error writing File"},
      {"a.src", Step::Write, 100, "Error writing File"},           {"a.src", Step::Rename, 0, "Error writing File"},
      {"a.bin", Step::Permission, 0, "Can't create File"},         {"a.hex", Step::Permission, 0, "Error writing File"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " step " << static_cast<int>(c.step) << " after " << c.bytes);
    WriteFile(dir / c.name, "the old content");
    port.boxes.clear();
    port.answers = {true};
    FailingFileSystem failing(c.step, c.bytes);
    EXPECT_EQ(SaveBufferFile(ctx, dir / c.name, image.data(), image.size(), failing), SaveResult::Failed);
    EXPECT_EQ(ReadFile(dir / c.name), "the old content");
    EXPECT_EQ(port.Errors(), Errors{c.message});
    // Only the original name remains, so the failed save left no temporary file in the folder.
    EXPECT_EQ(dir.Names(), std::vector<std::string>{c.name});  // no temporary file left
    std::filesystem::remove(dir / c.name);
  }
}

TEST_F(BufferFiles, SavesUnderTheLongestNameTheFolderTakes) {
  // 251 characters plus ".hex" make 255 bytes.
  const std::string name = std::string(251, 'n') + ".hex";  // 255 bytes, the most a name may have
  const uint8_t data[1] = {0x42};
  // The second pass replaces the existing file, answering yes to the overwrite question, and must
  // still leave only that one name.
  for (bool replacing : {false, true}) {
    port.answers = {true};
    EXPECT_EQ(SaveBufferFile(ctx, dir / name, data, 1), SaveResult::Saved) << "replacing " << replacing;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{name});
  }
  EXPECT_TRUE(port.boxes.empty());
}

TEST_F(BufferFiles, AFailedSaveOfANewFileLeavesNothing) {
  const uint8_t data[2] = {1, 2};
  // Failing after 1 of 2 bytes while creating a new file must leave the folder empty.
  FailingFileSystem failing(FailingFileSystem::Step::Write, 1);
  EXPECT_EQ(SaveBufferFile(ctx, dir / "new.bin", data, 2, failing), SaveResult::Failed);
  EXPECT_TRUE(dir.Names().empty());
}

TEST_F(BufferFiles, AReplacedFileKeepsItsPermissionsAndLinks) {
  WriteFile(dir / "real.hex", "old");
  ASSERT_EQ(::chmod((dir / "real.hex").c_str(), 0640), 0);
  std::filesystem::create_symlink("real.hex", dir / "link.hex");
  const uint8_t data[1] = {0x10};
  port.answers = {true};
  // A save through the link rewrites the file it points to and keeps the link itself. The target
  // keeps its 0640 mode.
  EXPECT_EQ(SaveBufferFile(ctx, dir / "link.hex", data, 1), SaveResult::Saved);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.hex"));
  EXPECT_EQ(ReadFile(dir / "real.hex"), HexRecord(0, 0, {0x10}) + "\r\n:00000001FF\r\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "real.hex").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(BufferFiles, ADeviceOrPipeIsWrittenInPlace) {
  ASSERT_EQ(::mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
  const uint8_t data[3] = {'a', 'b', 'c'};
  // Nobody reads: the save fails at once instead of waiting for a reader.
  port.answers = {true};
  // With no reader, the FIFO is refused at once as "Can't create File".
  EXPECT_EQ(SaveBufferFile(ctx, dir / "pipe.bin", data, 3), SaveResult::Failed);
  EXPECT_EQ(port.Errors(), Errors{"Can't create File"});
  port.boxes.clear();
  // A reader is there (its end opened before the save starts); the pipe
  // keeps the bytes until they are read.
  const int readEnd = ::open((dir / "pipe.bin").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(readEnd, 0);
  port.answers = {true};
  EXPECT_EQ(SaveBufferFile(ctx, dir / "pipe.bin", data, 3), SaveResult::Saved);
  char buffer[16];
  const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
  ::close(readEnd);
  const std::string received(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  EXPECT_EQ(received, "abc");
  struct stat st {};
  // lstat shows the name is still the FIFO itself, not a regular file put in its place.
  ASSERT_EQ(::lstat((dir / "pipe.bin").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"pipe.bin"});

  // A folder in the way cannot be written.
  std::filesystem::create_directory(dir / "folder.bin");
  port.answers = {true};
  EXPECT_EQ(SaveBufferFile(ctx, dir / "folder.bin", data, 3), SaveResult::Failed);
  EXPECT_EQ(port.Errors(), Errors{"Can't create File"});
}

TEST_F(BufferFiles, SaveLengthsNeverExceedTheBuffers) {
  ctx.FlashDataLength = 100;
  ctx.EepromDataLength = 10;
  ctx.CurrentChip->flashsize = 0x20000;
  ctx.ChipInfo.EepromSize = 4096;
  // false gives the data length. true gives the chip's size, capped at kFlashBufferSize and
  // kEepromBufferSize.
  EXPECT_EQ(FlashSaveLength(ctx, false), 100u);
  EXPECT_EQ(FlashSaveLength(ctx, true), 0x20000u);
  EXPECT_EQ(EepromSaveLength(ctx, false), 10u);
  EXPECT_EQ(EepromSaveLength(ctx, true), 4096u);
  ctx.CurrentChip->flashsize = 0x2000000;  // a catalogue entry larger than the buffer
  ctx.ChipInfo.EepromSize = 0xFFFF;
  EXPECT_EQ(FlashSaveLength(ctx, true), kFlashBufferSize);
  EXPECT_EQ(EepromSaveLength(ctx, true), kEepromBufferSize);
}

TEST_F(BufferFiles, ChipSizedSavesWriteErasedBytesOnlyAsBinary) {
  WriteFile(dir / "f.bin", "\x01\x02");
  LoadFlashFile(ctx, dir / "f.bin");
  ctx.CurrentChip->flashsize = 1024;
  const size_t length = FlashSaveLength(ctx, true);
  // A chip-sized save is 1024 bytes. The binary file keeps the erased 0xFF bytes after the data.
  SaveBufferFile(ctx, dir / "out.bin", Flash(), length);
  SaveBufferFile(ctx, dir / "out.hex", Flash(), length);
  const std::string binary = ReadFile(dir / "out.bin");
  ASSERT_EQ(binary.size(), 1024u);
  EXPECT_EQ(binary.substr(0, 3), std::string("\x01\x02\xFF", 3));
  // The HEX file holds only the first 32-byte record, padded with 0xFF after 1 and 2; the all-0xFF
  // records after it are left out.
  EXPECT_EQ(ReadFile(dir / "out.hex"), HexRecord(0, 0,
                                                 [] {
                                                   std::vector<uint8_t> r(32, 0xFF);
                                                   r[0] = 1;
                                                   r[1] = 2;
                                                   return r;
                                                 }()) +
                                           "\r\n:00000001FF\r\n");
}

}  // namespace
}  // namespace quorvel
