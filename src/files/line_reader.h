// Line-by-line reading of a text file that costs one system call per large
// block, not per line. A line is everything before its line feed; a last line
// without a line feed is taken as it is. Lines of any length are read in full:
// of a line longer than the block only its first kLineView bytes are kept (no
// record looks further), the rest is skipped up to its line feed.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quorvel::files {

// Opens a file to read without waiting for a pipe's writer; -1 when it cannot
// be opened or is a folder.
int OpenForReading(const std::string& path);

class LineReader {
 public:
  static constexpr size_t kBlockSize = 256 * 1024;
  static constexpr size_t kLineView = 1024;

  // Reads from an open file descriptor (not closed here).
  explicit LineReader(int fd, size_t blockSize = kBlockSize);
  // Reads the text in memory through the same block logic.
  explicit LineReader(std::string_view text, size_t blockSize = kBlockSize);

  // The next line without its line feed. False when nothing is left to read
  // or reading failed; Failed() tells the two apart.
  bool Next(std::string_view& line);
  bool Failed() const { return failed_; }

 private:
  // Appends more input after end_; false at end of input or on a read error.
  bool Fill();
  long ReadSome(char* into, size_t size);

  int fd_ = -1;
  std::string_view text_;  // memory input not yet handed to the block
  size_t blockSize_;
  std::unique_ptr<char[]> block_;
  size_t begin_ = 0;  // first byte of the next line
  size_t end_ = 0;    // end of the bytes held in the block
  bool eof_ = false;
  bool failed_ = false;
  std::unique_ptr<char[]> longLine_;
};

}  // namespace quorvel::files
