// The transfer log of the simulated hardware: one line per report, control
// request or instruction, written to a file as it happens. A log without a
// file does no work at all: callers test Enabled() before formatting, and the
// helpers return at once.
//
// Line form (fields separated by one blank):
//   <source> <what> <bytes out in hex> [-> <bytes in in hex>]
// for instance
//   avr  instr AC 53 00 00 -> FF AC 53 00
//   hid  set1  01 0E AC 53 00 00 00 04
//   usb  ctrl  c0 01 0000 0000 len 4 -> 00 FF AC 53
// Long byte runs are cut after 32 bytes with "... (N bytes)".
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::sim {

class TransferLog {
 public:
  TransferLog() = default;
  // Opens `path` for appending; an empty path gives a disabled log.
  explicit TransferLog(const std::string& path);
  ~TransferLog();
  TransferLog(const TransferLog&) = delete;
  TransferLog& operator=(const TransferLog&) = delete;

  // Opens (appending) or, with an empty path, closes. False when the file cannot be opened.
  bool Open(const std::string& path);
  bool Enabled() const { return file_ != nullptr; }

  // One line: source, what, the bytes out and, when `in` is not empty, " -> " and the bytes in.
  void Bytes(std::string_view source, std::string_view what, std::span<const uint8_t> out,
             std::span<const uint8_t> in = {});
  // One free-form line (printf format; a newline is added).
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Lines written so far (for tests).
  uint64_t LinesWritten() const { return lines_; }

 private:
  std::FILE* file_ = nullptr;
  uint64_t lines_ = 0;
};

}  // namespace quorvel::sim
