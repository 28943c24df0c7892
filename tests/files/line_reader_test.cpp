#include "files/line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/files/file_test_support.h"

namespace quorvel::files {
namespace {

// The lines without line feeds, a last line without line feed as it is. A
// line may come cut, but never shorter than kLineView: only its head counts.
std::vector<std::string> Expected(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    const size_t end = lf == std::string::npos ? text.size() : lf;
    lines.push_back(text.substr(start, std::min(end - start, LineReader::kLineView)));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> ReadAll(LineReader& reader) {
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.Next(line)) lines.emplace_back(line.substr(0, LineReader::kLineView));
  EXPECT_FALSE(reader.Failed());
  EXPECT_FALSE(reader.Next(line));  // stays at the end
  return lines;
}

std::string MixedText(uint32_t seed) {
  std::string text;
  uint32_t x = seed;
  for (int i = 0; i < 300; ++i) {
    x = x * 1103515245u + 12345u;
    const size_t length = (x >> 16) % 8 == 0 ? 900 + (x >> 8) % 5000 : (x >> 8) % 80;
    for (size_t k = 0; k < length; ++k) text += static_cast<char>('!' + (k * 7 + i) % 90);
    if ((x >> 4) % 5 == 0) text += '\r';
    text += '\n';
  }
  return text;
}

TEST(LineReader, GivesTheSameLinesForAnyBlockSize) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::string text = MixedText(seed);
    if (seed == 2) text += "last line without line feed";
    if (seed == 3) text += std::string(3000, 'z');  // a long last line without line feed
    const std::vector<std::string> expected = Expected(text);
    for (size_t block : {size_t{1024}, size_t{1031}, size_t{4096}, LineReader::kBlockSize}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " block " << block);
      LineReader memory(text, block);
      EXPECT_TRUE(ReadAll(memory) == expected);
    }
  }
}

TEST(LineReader, ReadsFilesInLargeBlocks) {
  test::TempDir dir;
  const std::string text = MixedText(9) + "\n\nend";
  test::WriteFile(dir / "t.txt", text);
  for (size_t block : {size_t{1024}, LineReader::kBlockSize}) {
    const int fd = OpenForReading(dir / "t.txt");
    ASSERT_GE(fd, 0);
    LineReader reader(fd, block);
    EXPECT_TRUE(ReadAll(reader) == Expected(text));
    ::close(fd);
  }
}

TEST(LineReader, EmptyInputHasNoLine) {
  LineReader reader(std::string_view{});
  std::string_view line;
  EXPECT_FALSE(reader.Next(line));
  EXPECT_FALSE(reader.Failed());
  LineReader single("\n");
  ASSERT_TRUE(single.Next(line));
  EXPECT_EQ(line, "");
  EXPECT_FALSE(single.Next(line));
}

TEST(LineReader, ReportsAReadError) {
  test::TempDir dir;
  const int fd = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);  // read() on a folder fails
  ASSERT_GE(fd, 0);
  LineReader reader(fd);
  std::string_view line;
  EXPECT_FALSE(reader.Next(line));
  EXPECT_TRUE(reader.Failed());
  ::close(fd);
  EXPECT_EQ(OpenForReading(dir.Path().string()), -1);  // folders are not opened as files
}

}  // namespace
}  // namespace quorvel::files
