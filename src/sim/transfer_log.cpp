#include "sim/transfer_log.h"

namespace quorvel::sim {

TransferLog::TransferLog(const std::string& path) { Open(path); }

TransferLog::~TransferLog() {
  if (file_) std::fclose(file_);
}

bool TransferLog::Open(const std::string& path) {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (path.empty()) return true;
  file_ = std::fopen(path.c_str(), "a");
  return file_ != nullptr;
}

namespace {

constexpr size_t kMaxLoggedBytes = 32;

void PutBytes(std::FILE* f, std::span<const uint8_t> bytes) {
  const size_t n = bytes.size() < kMaxLoggedBytes ? bytes.size() : kMaxLoggedBytes;
  for (size_t i = 0; i < n; ++i) std::fprintf(f, i ? " %02X" : "%02X", bytes[i]);
  if (n < bytes.size()) std::fprintf(f, " ... (%zu bytes)", bytes.size());
}

}  // namespace

void TransferLog::Bytes(std::string_view source, std::string_view what, std::span<const uint8_t> out,
                        std::span<const uint8_t> in) {
  if (!file_) return;
  std::fprintf(file_, "%.*s %.*s ", static_cast<int>(source.size()), source.data(), static_cast<int>(what.size()),
               what.data());
  PutBytes(file_, out);
  if (!in.empty()) {
    std::fputs(" -> ", file_);
    PutBytes(file_, in);
  }
  std::fputc('\n', file_);
  std::fflush(file_);
  ++lines_;
}

void TransferLog::Line(const char* format, ...) {
  if (!file_) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(file_, format, args);
  va_end(args);
  std::fputc('\n', file_);
  std::fflush(file_);
  ++lines_;
}

}  // namespace quorvel::sim
