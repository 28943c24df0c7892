#include "files/intel_hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/files/file_test_support.h"
#include "tests/files/record_test_support.h"

namespace quorvel {
namespace {

using test::HexRecord;

using test::ReadOutcome;

ReadOutcome ReadHex(const std::string& text, size_t capacity = 256, size_t blockSize = files::LineReader::kBlockSize) {
  return test::ReadRecords(ReadIntelHexLines, text, capacity, blockSize);
}

const std::string kEnd = ":00000001FF\n";
using Errors = std::vector<std::string>;

TEST(IntelHexReader, ReportsEachMalformedLineWithItsMessage) {
  struct Case {
    const char* what;
    std::string text;
    int32_t result;
    Errors errors;
  };
  const Case cases[] = {
      {"only the end record", kEnd, 0, {}},
      {"end record in lower case", ":00000001ff\n", 0, {}},
      {"data then end", HexRecord(0, 0, {1, 2, 3}) + "\n" + kEnd, 3, {}},
      {"CR LF and text after the checksum", HexRecord(0, 0, {1, 2}) + "\r\n" + ":00000001FF junk\r\n", 2, {}},
      {"last line without line feed", HexRecord(0, 4, {1}) + "\n:00000001FF", 5, {}},
      {"wrong end checksum", ":00000001FE\n", 0, {"Invalid EOF Record"}},
      {"end record with a length", ":01000001FE\n", 0, {"Invalid EOF Record"}},
      {"end record with an address", ":00001001EF\n", 0, {"Invalid EOF Record"}},
      {"no end record", HexRecord(0, 0, {1}) + "\n", 0, {"File Read Operation Failed", "Error reading File"}},
      {"empty file", "", 0, {"File Read Operation Failed", "Error reading File"}},
      {"empty line", HexRecord(0, 0, {1}) + "\n\n" + kEnd, 0, {"Illegal Line found"}},
      {"leading blank", " " + kEnd, 0, {"Illegal Line found"}},
      {"other format", "S9030000FC\n", 0, {"Illegal Line found"}},
      {"bad digit in the length", ":0G000001FF\n", 0, {"Illegal Char in File"}},
      {"bad digit in the address", ":0000X001FF\n", 0, {"Illegal Char in File"}},
      {"bad digit in the type", ":000000 1FF\n", 0, {"Illegal Char in File"}},
      {"bad digit in the data", ":02000000AZ00\n" + kEnd, 0, {"Illegal Char in File"}},
      {"bad digit in the checksum", ":0100000001F\n" + kEnd, 0, {"Illegal Char in File"}},
      {"line ends inside the data", ":0400000001\n" + kEnd, 0, {"Illegal Char in File"}},
      {"data checksum", ":0100000001FF\n" + kEnd, 0, {"Checksum Error type 0"}},
      {"segment record of length 3", ":03000002100000EB\n" + kEnd, 0, {"Invalid Record Length for type 2"}},
      {"segment record checksum", ":020000021000EB\n" + kEnd, 0, {"Checksum Error type 2"}},
      {"linear record of length 1", ":01000004FFFC\n" + kEnd, 0, {"Invalid Record Length for type 4"}},
      {"linear record checksum", ":020000040001F8\n" + kEnd, 0, {"Checksum Error type 4"}},
      {"start address records skipped unchecked", ":04000003XXXXXXXX00\n:0400000512\n" + kEnd, 0, {}},
      {"record type 06", ":00000006FA\n", 0, {"Invalid Record type"}},
      {"record type FF", ":000000FF01\n", 0, {"Invalid Record type"}},
      {"records in any order give the highest end",
       HexRecord(0, 0x20, {1}) + "\n" + HexRecord(0, 0, {2}) + "\n" + kEnd,
       0x21,
       {}},
      {"empty data record moves the end", HexRecord(0, 0x40, {}) + "\n" + kEnd, 0x40, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t block : {size_t{1024}, files::LineReader::kBlockSize}) {
      const ReadOutcome out = ReadHex(c.text, 256, block);
      EXPECT_EQ(out.result, c.result);
      EXPECT_EQ(out.errors, c.errors);
    }
  }
}

TEST(IntelHexReader, KeepsWhatWasStoredBeforeAFault) {
  // Missing end record: every byte is stored although the result is 0.
  ReadOutcome out = ReadHex(HexRecord(0, 0, {0xA1, 0xA2}) + "\n");
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.buffer[0], 0xA1);
  EXPECT_EQ(out.buffer[1], 0xA2);

  // A bad digit in the third data byte: the first two are stored, none after.
  out = ReadHex(":04001000A1A2ZZA4FF\n" + kEnd);
  EXPECT_EQ(out.errors, Errors{"Illegal Char in File"});
  EXPECT_EQ(out.buffer[0x10], 0xA1);
  EXPECT_EQ(out.buffer[0x11], 0xA2);
  EXPECT_EQ(out.buffer[0x12], 0xFF);
  EXPECT_EQ(out.buffer[0x13], 0xFF);

  // A bad checksum: the record's bytes are already in the buffer.
  out = ReadHex(":02000000B1B200\n" + kEnd);
  EXPECT_EQ(out.errors, Errors{"Checksum Error type 0"});
  EXPECT_EQ(out.buffer[0], 0xB1);
  EXPECT_EQ(out.buffer[1], 0xB2);
}

TEST(IntelHexReader, AddsSegmentAndLinearBases) {
  const std::string text = HexRecord(2, 0, {0x10, 0x00}) + "\n" +       // segment base 0x10000
                           HexRecord(0, 0x0010, {0x11}) + "\n" +        // -> 0x10010
                           HexRecord(4, 0, {0x00, 0x01}) + "\n" +       // linear base 0x10000, both add
                           HexRecord(0, 0x0005, {0x22}) + "\n" +        // -> 0x20005
                           HexRecord(2, 0, {0x00, 0x00}) + "\n" +       // segment base back to 0
                           HexRecord(0, 0x0006, {0x33}) + "\n" + kEnd;  // -> 0x10006
  const ReadOutcome out = ReadHex(text, 0x30000);
  EXPECT_TRUE(out.errors.empty());
  EXPECT_EQ(out.result, 0x20006);
  EXPECT_EQ(out.buffer[0x10010], 0x11);
  EXPECT_EQ(out.buffer[0x20005], 0x22);
  EXPECT_EQ(out.buffer[0x10006], 0x33);
}

TEST(IntelHexReader, StopsAtTheCapacityWithoutWritingPastIt) {
  // Exactly at the capacity loads; one byte more is refused before any store.
  EXPECT_EQ(ReadHex(HexRecord(0, 0xFE, {1, 2}) + "\n" + kEnd).result, 0x100);
  const ReadOutcome out = ReadHex(HexRecord(0, 0xFF, {1, 2}) + "\n" + kEnd);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.errors, Errors{"File exceeds Maximum Size"});
  EXPECT_EQ(out.buffer[0xFF], 0xFF);

  // Bases that would overflow 32 bits do not wrap into the buffer.
  const std::string far = HexRecord(4, 0, {0xFF, 0xFF}) + "\n" + HexRecord(2, 0, {0xFF, 0xFF}) + "\n" +
                          HexRecord(0, 0x0100, {0x55}) + "\n" + kEnd;
  const ReadOutcome wrapped = ReadHex(far);
  EXPECT_EQ(wrapped.errors, Errors{"File exceeds Maximum Size"});
  EXPECT_EQ(wrapped.buffer, std::vector<uint8_t>(256, 0xFF));
}

TEST(IntelHexReader, ReadsRecordsLongerThanTheLineBuffer) {
  // 255 data bytes make a line of 521 characters, 523 with CR LF.
  std::vector<uint8_t> data(255);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  const std::string text = HexRecord(0, 0x10, data) + "\r\n" + kEnd;
  for (size_t block : {size_t{1024}, size_t{1500}, files::LineReader::kBlockSize}) {
    const ReadOutcome out = ReadHex(text, 0x200, block);
    EXPECT_TRUE(out.errors.empty());
    EXPECT_EQ(out.result, 0x10F);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.buffer.begin() + 0x10));
  }
  // Text after the checksum may run far past any block: it is skipped.
  const std::string tail(5000, 'x');
  const ReadOutcome out = ReadHex(HexRecord(0, 0, {9}) + tail + "\n" + kEnd, 256, 1024);
  EXPECT_TRUE(out.errors.empty());
  EXPECT_EQ(out.result, 1);
}

TEST(IntelHexReader, ReadsFilesAndIgnoresWhatCannotBeOpened) {
  test::TempDir dir;
  test::RecordingPort port;
  std::vector<uint8_t> buffer(64, 0xFF);
  test::WriteFile(dir / "a.hex", HexRecord(0, 2, {0xAB}) + "\r\n" + ":00000001FF\r\n");
  EXPECT_EQ(ReadIntelHex(port, dir / "a.hex", buffer.data(), buffer.size()), 3);
  EXPECT_EQ(buffer[2], 0xAB);
  EXPECT_EQ(ReadIntelHex(port, dir / "missing.hex", buffer.data(), buffer.size()), 0);
  EXPECT_EQ(ReadIntelHex(port, dir.Path().string(), buffer.data(), buffer.size()), 0);  // a folder
  EXPECT_TRUE(port.boxes.empty());
}

std::string WriteHex(const std::vector<uint8_t>& data) { return test::WriteRecords(WriteIntelHexTo, data); }

TEST(IntelHexWriter, Writes32ByteRecordsAndLeavesOutErasedOnes) {
  std::vector<uint8_t> data(40);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(WriteHex(data),
            ":20000000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1FF0\r\n"
            ":080020002021222324252627BC\r\n"
            ":00000001FF\r\n");
  EXPECT_EQ(WriteHex(std::vector<uint8_t>(100, 0xFF)), ":00000001FF\r\n");
  EXPECT_EQ(WriteHex({}), ":00000001FF\r\n");
  // One non-0xFF byte keeps its whole record.
  std::vector<uint8_t> one(64, 0xFF);
  one[40] = 0;
  const std::vector<uint8_t> second(one.begin() + 32, one.end());
  EXPECT_EQ(WriteHex(one), HexRecord(0, 0x20, second) + "\r\n:00000001FF\r\n");
}

TEST(IntelHexWriter, WritesExtendedLinearAddressAtEvery64KiB) {
  std::vector<uint8_t> data(0x10020, 0xFF);
  data[0x10000] = 0x5A;
  std::vector<uint8_t> record(32, 0xFF);
  record[0] = 0x5A;
  EXPECT_EQ(WriteHex(data), ":020000040001F9\r\n" + HexRecord(0, 0, record) + "\r\n:00000001FF\r\n");
  // The address record comes even for a block without data.
  EXPECT_EQ(WriteHex(std::vector<uint8_t>(0x20001, 0xFF)), ":020000040001F9\r\n:020000040002F8\r\n:00000001FF\r\n");
}

TEST(IntelHexWriter, RoundTripsThroughTheReader) {
  for (size_t size : {size_t{1}, size_t{31}, size_t{33}, size_t{0x10000}, size_t{0x23457}}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> image = test::ImageWithGaps(size, static_cast<uint32_t>(size));
    const ReadOutcome out = ReadHex(WriteHex(image), size, 1024);
    EXPECT_TRUE(out.errors.empty());
    EXPECT_EQ(out.buffer, image);
  }
}

TEST(IntelHexWriter, ReplacesTheFileOnlyWhenAllIsWritten) {
  test::TempDir dir;
  const std::vector<uint8_t> data = {1, 2, 3};
  ASSERT_TRUE(WriteIntelHex(dir / "x.hex", data.data(), data.size()));
  EXPECT_EQ(test::ReadFile(dir / "x.hex"), HexRecord(0, 0, data) + "\r\n:00000001FF\r\n");
  EXPECT_FALSE(WriteIntelHex(dir / "no/such/folder.hex", data.data(), data.size()));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"x.hex"});
}

}  // namespace
}  // namespace quorvel
