#include "files/srecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/files/file_test_support.h"
#include "tests/files/record_test_support.h"

namespace quorvel {
namespace {

using test::SRecord;
using Errors = std::vector<std::string>;

using test::ReadOutcome;

ReadOutcome ReadSrec(const std::string& text, size_t capacity = 256, size_t blockSize = files::LineReader::kBlockSize) {
  return test::ReadRecords(ReadSRecordLines, text, capacity, blockSize);
}

TEST(SRecordReader, ReportsEachMalformedLineWithItsMessage) {
  struct Case {
    const char* what;
    std::string text;
    int32_t result;
    Errors errors;
  };
  const Case cases[] = {
      {"sixteen bytes", "S1130000000102030405060708090A0B0C0D0E0F74\nS9030000FC\n", 16, {}},
      {"S2 address", "S205010000AB4E\nS804000000FB\n", 0x10001, {}},
      {"S3 address", SRecord('3', 0x80, {1, 2}) + "\r\nS70500000000FA\r\n", 0x82, {}},
      {"termination record unchecked", SRecord('1', 0, {7}) + "\nS9 anything\n", 1, {}},
      {"no data records", "S00600004844521B\nS9030000FC\n", 0, {}},
      {"header and count records unchecked", "S0FFgarbage\nS5xx\nS6\nS4\n" + SRecord('1', 3, {1}) + "\nS8\n", 4, {}},
      {"unknown type skipped", "SA1234\nS\n" + SRecord('1', 0, {1}) + "\nS9\n", 1, {}},
      {"last line without line feed", SRecord('1', 0, {1}) + "\nS9030000FC", 1, {}},
      {"no termination record", SRecord('1', 0, {1}) + "\n", 0, {"File Read Operation Failed"}},
      {"empty file", "", 0, {"File Read Operation Failed"}},
      {"leading blank", " S9030000FC\n", 0, {"Illegal Line found"}},
      {"empty line", "\nS9030000FC\n", 0, {"Illegal Line found"}},
      {"bad digit in the count", "S1G30000FC\nS9\n", 0, {"Illegal Char in File"}},
      {"bad digit in the address", "S10400X0AAFF\nS9\n", 0, {"Illegal Char in File"}},
      {"bad digit in the data", "S1050000AAZZ00\nS9\n", 0, {"Illegal Char in File"}},
      {"bad digit in the checksum", "S1040000AAF\nS9\n", 0, {"Illegal Char in File"}},
      {"line ends inside the data", "S1080000AA\nS9\n", 0, {"Illegal Char in File"}},
      {"data checksum", "S1040000AA50\nS9\n", 0, {"Checksum Error"}},
      {"count too small for the address", "S1017F00\nS9\n", 0, {"Checksum Error"}},
      {"records in any order", SRecord('1', 0x40, {1}) + "\n" + SRecord('1', 0, {2}) + "\nS9\n", 0x41, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t block : {size_t{1024}, files::LineReader::kBlockSize}) {
      const ReadOutcome out = ReadSrec(c.text, 0x20000, block);
      EXPECT_EQ(out.result, c.result);
      EXPECT_EQ(out.errors, c.errors);
    }
  }
}

TEST(SRecordReader, StoresBytesAsTheyAreParsed) {
  ReadOutcome out = ReadSrec("S1130000000102030405060708090A0B0C0D0E0F74\nS9030000FC\n");
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out.buffer[i], i);
  out = ReadSrec("S205010000AB4E\nS804000000FB\n", 0x20000);
  EXPECT_EQ(out.buffer[0x10000], 0xAB);
  // Kept although the reading failed: a missing termination, a bad checksum.
  out = ReadSrec(SRecord('1', 5, {0x42}) + "\n");
  EXPECT_EQ(out.buffer[5], 0x42);
  out = ReadSrec("S1050000A1A200\nS9\n");
  EXPECT_EQ(out.errors, Errors{"Checksum Error"});
  EXPECT_EQ(out.buffer[0], 0xA1);
  EXPECT_EQ(out.buffer[1], 0xA2);
  // A bad digit: the bytes before it are stored, none after.
  out = ReadSrec("S1060000A1ZZA300\nS9\n");
  EXPECT_EQ(out.buffer[0], 0xA1);
  EXPECT_EQ(out.buffer[1], 0xFF);
  EXPECT_EQ(out.buffer[2], 0xFF);
}

TEST(SRecordReader, StopsAtTheCapacityWithoutWritingPastIt) {
  EXPECT_EQ(ReadSrec(SRecord('1', 0xFE, {1, 2}) + "\nS9\n").result, 0x100);
  ReadOutcome out = ReadSrec(SRecord('1', 0xFF, {1, 2}) + "\nS9\n");
  EXPECT_EQ(out.errors, Errors{"File exceeds Maximum Size"});
  EXPECT_EQ(out.buffer[0xFF], 0xFF);
  out = ReadSrec(SRecord('3', 0xFFFFFFFF, {1}) + "\nS7\n");
  EXPECT_EQ(out.errors, Errors{"File exceeds Maximum Size"});
  EXPECT_EQ(out.buffer, std::vector<uint8_t>(256, 0xFF));
}

TEST(SRecordReader, ReadsLinesLongerThanTheLineBuffer) {
  // An S3 record of 200 data bytes is a line of 414 characters.
  std::vector<uint8_t> data(200);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(255 - i);
  const ReadOutcome out = ReadSrec(SRecord('3', 8, data) + std::string(3000, ' ') + "\r\nS7\r\n", 256, 1024);
  EXPECT_TRUE(out.errors.empty());
  EXPECT_EQ(out.result, 208);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out.buffer.begin() + 8));
}

TEST(SRecordReader, IgnoresFilesThatCannotBeOpened) {
  test::TempDir dir;
  test::RecordingPort port;
  std::vector<uint8_t> buffer(16, 0xFF);
  EXPECT_EQ(ReadSRecord(port, dir / "missing.src", buffer.data(), buffer.size()), 0);
  EXPECT_TRUE(port.boxes.empty());
  test::WriteFile(dir / "a.src", SRecord('1', 1, {9}) + "\r\nS9030000FC\r\n");
  EXPECT_EQ(ReadSRecord(port, dir / "a.src", buffer.data(), buffer.size()), 2);
  EXPECT_EQ(buffer[1], 9);
}

std::string WriteSrec(const std::vector<uint8_t>& data) { return test::WriteRecords(WriteSRecordTo, data); }

TEST(SRecordWriter, ChoosesTheAddressSizeFromTheLength) {
  std::vector<uint8_t> data(16);
  for (int i = 0; i < 16; ++i) data[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(WriteSrec(data), "S00600004844521B\r\nS1130000000102030405060708090A0B0C0D0E0F74\r\nS9030000FC\r\n");
  EXPECT_EQ(WriteSrec({}), "S00600004844521B\r\nS9030000FC\r\n");
  EXPECT_EQ(WriteSrec(std::vector<uint8_t>(0xFFFF, 0xFF)), "S00600004844521B\r\nS9030000FC\r\n");

  std::vector<uint8_t> s2(0x10000, 0xFF);
  s2[0x10] = 0xAB;
  std::vector<uint8_t> record(16, 0xFF);
  record[0] = 0xAB;
  EXPECT_EQ(WriteSrec(s2), "S00600004844521B\r\n" + SRecord('2', 0x10, record) + "\r\nS804000000FB\r\n");

  std::vector<uint8_t> s3(0x1000001, 0xFF);
  s3[0x1000000] = 0x01;
  EXPECT_EQ(WriteSrec(s3), "S00600004844521B\r\n" + SRecord('3', 0x1000000, {0x01}) + "\r\nS70500000000FA\r\n");
}

TEST(SRecordWriter, RoundTripsThroughTheReader) {
  for (size_t size : {size_t{1}, size_t{15}, size_t{17}, size_t{0xFFFF}, size_t{0x12345}}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> image = test::ImageWithGaps(size, static_cast<uint32_t>(size) + 7);
    const ReadOutcome out = ReadSrec(WriteSrec(image), size, 1024);
    EXPECT_TRUE(out.errors.empty());
    EXPECT_EQ(out.buffer, image);
  }
}

}  // namespace
}  // namespace quorvel
