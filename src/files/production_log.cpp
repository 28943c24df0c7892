/*
 * Builds the production log as CSV text and appends it to a file. ProductionLogLine turns an entry
 * into one CRLF-ended line, with CsvField quoting each field that needs it. AppendProductionLog
 * opens the file, puts the header in front when the file is empty, hands header and line to a
 * single write, and then flushes the file to the disk. LogDateTimeNow supplies the date_time field
 * in the form the log uses.
 */
#include "files/production_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace quorvel {

std::string CsvField(const std::string& text) {
  // A field without a comma, quote, CR or LF is written as it stands.
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    // Each quote is doubled inside the surrounding quotes, so a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string ProductionLogHeader() {
  return "date_time,chip,programmer,flash_file,flash_length,flash_checksum,eeprom_file,eeprom_length,"
         "eeprom_checksum,serial,calibration,steps,result,elapsed_s\r\n";
}

std::string ProductionLogLine(const ProductionLogEntry& e) {
  char number[64];
  std::string line;
  auto add = [&line](const std::string& field) {
    if (!line.empty()) line += ',';
    line += CsvField(field);
  };
  add(e.dateTime);
  add(e.chip);
  add(e.programmer);
  add(e.flashFile);
  add(std::to_string(e.flashLength));
  // Only the low 16 bits are kept, as four upper-case hex digits: 0x1ABCD gives ABCD, and 0x2F
  // gives 002F.
  std::snprintf(number, sizeof number, "%04X", e.flashChecksum & 0xFFFF);
  add(number);
  add(e.eepromFile);
  add(std::to_string(e.eepromLength));
  std::snprintf(number, sizeof number, "%04X", e.eepromChecksum & 0xFFFF);
  add(number);
  add(e.serial);
  add(e.calibration);
  add(e.steps);
  add(e.result);
  std::snprintf(number, sizeof number, "%.3f", e.elapsedSeconds);
  add(number);
  return line + "\r\n";
}

bool AppendProductionLog(const std::string& path, const ProductionLogEntry& entry, std::string& error) {
  // A regular file only, opened without waiting: a FIFO nobody reads would
  // hold the open (and a device is no log).
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) {
    // ENXIO is what a non-blocking write-only open gives for a FIFO that has no reader.
    error = path + ": " + (errno == ENXIO ? "is a FIFO" : std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + ": " + (S_ISFIFO(st.st_mode) ? "is a FIFO" : "is not a regular file");
    ::close(fd);
    return false;
  }
  // Writes block normally again once the file is known to be regular.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::string text;
  // The size is checked after the open with O_CREAT, so a file just created, or one left empty,
  // gets the header first.
  if (::fstat(fd, &st) == 0 && st.st_size == 0) text = ProductionLogHeader();
  text += ProductionLogLine(entry);
  // One write of the whole text: an append never leaves half a line behind
  // for another writer or after a crash of this one.
  const ssize_t written = ::write(fd, text.data(), text.size());
  // Kept here because fsync and close below can change errno.
  const int writeErrno = errno;
  // A descriptor that does not support syncing (EINVAL) counts as flushed.
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
  ::close(fd);
  if (written != static_cast<ssize_t>(text.size())) {
    error = path + ": " + (written < 0 ? std::strerror(writeErrno) : "short write");
    return false;
  }
  if (!synced) {
    error = path + ": could not be flushed";
    return false;
  }
  return true;
}

std::string LogDateTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &local);
  return out;
}

}  // namespace quorvel
