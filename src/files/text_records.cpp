#include "files/text_records.h"

#include <unistd.h>

namespace quorvel::files {

int32_t ReaderFault(OperatorPort& port, const Text& text) {
  port.MessageBox(txt::kCaptionError.en, text.en, BoxIcon::Error);
  return 0;
}

int32_t ReadRecordFile(RecordReader read, OperatorPort& port, const std::string& path, uint8_t* buffer,
                       size_t capacity) {
  const int fd = OpenForReading(path);
  if (fd < 0) return 0;
  LineReader lines(fd);
  const int32_t result = read(port, lines, buffer, capacity);
  ::close(fd);
  return result;
}

bool WriteRecordFile(RecordWriter write, const std::string& path, const uint8_t* buffer, size_t length,
                     FileSystem& fs) {
  return SaveReplacing(path, fs, [&](ByteSink& sink) { return write(sink, buffer, length); }) == SaveOutcome::Saved;
}

}  // namespace quorvel::files
