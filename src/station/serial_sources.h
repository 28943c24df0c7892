// The serial sources of a production run without a database:
//   CounterSerialSource  a run's own sequence (--serial N@ADDR without a
//                        project that is saved): nothing outlives the run;
//   ProjectSerialSource  the counter in a project file's record, shared by
//                        every run that saves the project;
//   ListSerialSource     a list file of serial numbers, used in order.
// The two file sources keep their position on disk: under a lock (flock on
// FILE.lock beside the file) a reservation reads the position, writes the
// next one durably (a temporary file, fsync, rename) and only then hands the
// number out, so that two runs never take the same number and a run that is
// killed loses at most the numbers it held. Each reservation and outcome is
// appended to FILE.journal, one line each, for whoever has to trace a number.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "station/production_record.h"

namespace quorvel::station {

class CounterSerialSource final : public SerialSource {
 public:
  // `first`, first + step, ... up to `last`.
  CounterSerialSource(uint64_t first, uint64_t step, uint64_t last = 0xFFFFFFFFu);
  std::optional<SerialReservation> Reserve(std::string& error) override;
  bool Commit(const SerialReservation& reservation, bool consumed, std::string& error) override;
  // The number the next reservation takes.
  uint64_t Next() const { return next_; }

 private:
  uint64_t next_, step_, last_;
  bool exhausted_ = false;
};

// What the two file sources share: the lock, the durable position, the journal.
class StoredSerialSource : public SerialSource {
 public:
  std::optional<SerialReservation> Reserve(std::string& error) override;
  bool Commit(const SerialReservation& reservation, bool consumed, std::string& error) override;
  // Runs `work` with the lock held and the current position (for a project
  // that is saved whole at the end of a run: it must carry the position the
  // other runs have reached, not this run's). False when the lock or the
  // position could not be had (`error` set) or `work` returned false.
  bool WithPosition(const std::function<bool(uint64_t position)>& work, std::string& error);

 protected:
  StoredSerialSource(std::string path, uint64_t step);
  // Reads the position from disk; false with `error`.
  virtual bool Load(uint64_t& position, std::string& error) = 0;
  // Replaces the position on disk durably; false with `error`.
  virtual bool Store(uint64_t position, std::string& error) = 0;
  // The serial number at `position`; false with `error` when there is none.
  virtual bool ValueAt(uint64_t position, uint64_t& value, std::string& error) = 0;

  const std::string path_;
  const uint64_t step_;

 private:
  void Journal(const std::string& what);
};

class ProjectSerialSource final : public StoredSerialSource {
 public:
  // The project file at `path`; numbers advance by `step`.
  ProjectSerialSource(std::string path, uint64_t step);

 private:
  bool Load(uint64_t& position, std::string& error) override;
  bool Store(uint64_t position, std::string& error) override;
  bool ValueAt(uint64_t position, uint64_t& value, std::string& error) override;
};

class ListSerialSource final : public StoredSerialSource {
 public:
  // The list file at `path`: one number a line (decimal, or hexadecimal with
  // 0x), blank lines and lines starting with '#' skipped. Its position (the
  // numbers used so far) is kept in FILE.next. False with `error` when the
  // file cannot be read or holds a line that is no number.
  static std::unique_ptr<ListSerialSource> Open(const std::string& path, std::string& error);

 private:
  ListSerialSource(std::string path, std::vector<uint64_t> values);
  bool Load(uint64_t& position, std::string& error) override;
  bool Store(uint64_t position, std::string& error) override;
  bool ValueAt(uint64_t position, uint64_t& value, std::string& error) override;

  std::vector<uint64_t> values_;
};

// A serial number as the options and list files give it: decimal, or
// hexadecimal after 0x; 0 to 4294967295.
std::optional<uint64_t> ParseSerialValue(std::string_view text);

// Replaces the file at `path` with `bytes`: a temporary file beside it,
// fsync, rename, fsync of the folder. The file keeps its permissions.
bool ReplaceFileDurably(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace quorvel::station
