// The production log: one CSV line (RFC 4180) per Auto run, appended whole to
// a file the operator names, with a header line when the file is new.
#pragma once

#include <string>
#include <vector>

namespace quorvel {

struct ProductionLogEntry {
  std::string dateTime;  // "YYYY-MM-DD hh:mm:ss", local time
  std::string chip, programmer;
  std::string flashFile;
  int flashLength = 0;
  unsigned flashChecksum = 0;
  std::string eepromFile;
  int eepromLength = 0;
  unsigned eepromChecksum = 0;
  std::string serial;       // the number written, empty when none
  std::string calibration;  // "1=0xA0@0x1FF;..." empty when none
  std::string steps;        // the step texts of the run
  std::string result;       // "ok", or "<step>: <message>"
  double elapsedSeconds = 0;
};

// The header line and one entry's line, each ending in CRLF.
std::string ProductionLogHeader();
std::string ProductionLogLine(const ProductionLogEntry& entry);
// One field quoted when it holds a comma, a quote, CR or LF.
std::string CsvField(const std::string& text);

// Appends the entry (and the header first when the file is new or empty) with
// one write of the complete text. False with `error` set when it could not.
bool AppendProductionLog(const std::string& path, const ProductionLogEntry& entry, std::string& error);

// The local date and time now, as the log writes it.
std::string LogDateTimeNow();

}  // namespace quorvel
