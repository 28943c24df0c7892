// A gang: several programmers, each with its own station on its own thread,
// running the Auto chain at once. They share one serial number source and one
// production record, each reached by one thread at a time; a programmer that
// fails (or is not there) leaves the others running.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/operation.h"
#include "station/production_record.h"

namespace quorvel {
class ProgrammingContext;
}

namespace quorvel::station {

// A serial number source several threads share: one call at a time reaches
// the source it wraps.
class GuardedSerialSource final : public SerialSource {
 public:
  explicit GuardedSerialSource(SerialSource& inner) : inner_(inner) {}
  std::optional<SerialReservation> Reserve(std::string& error) override;
  bool Commit(const SerialReservation& reservation, bool consumed, std::string& error) override;

 private:
  std::mutex lock_;
  SerialSource& inner_;
};

// A production record several threads share: one entry at a time.
class GuardedProductionRecord final : public ProductionRecord {
 public:
  explicit GuardedProductionRecord(ProductionRecord& inner) : inner_(inner) {}
  bool BeginRun(const RunInfo& run, std::string& error) override;
  bool AddDevice(const DeviceRecord& device, std::string& error) override;

 private:
  std::mutex lock_;
  ProductionRecord& inner_;
};

// Serial numbers counted up from `first`, kept in memory only. A number given
// back (committed as not consumed) is handed out again before a new one.
class GangSerialCounter final : public SerialSource {
 public:
  explicit GangSerialCounter(uint64_t first) : next_(first) {}
  std::optional<SerialReservation> Reserve(std::string& error) override;
  // The first number never handed out.
  uint64_t Unused() const { return next_; }
  bool Commit(const SerialReservation& reservation, bool consumed, std::string& error) override;

 private:
  uint64_t next_;
  std::set<uint64_t> returned_, reserved_;
};

// What an Auto run of `to` takes from `from` (the window's own context): the
// chip, the buffers and their files, the options, the values to write, the
// serial number and calibration settings and the Auto boxes. Neither may be
// running an operation.
void CopyProductionSetup(const ProgrammingContext& from, ProgrammingContext& to);

// One programmer of a gang.
struct GangMember {
  std::string programmerId;
  ProgrammingContext* context = nullptr;
  // The failure as the member's operator port showed it (its last error
  // box); asked on the member's own thread after a failed run.
  std::function<std::string()> failureText;
};

// What became of one member's device.
struct GangOutcome {
  Outcome outcome = Outcome::Failed;
  DeviceRecord record;
  std::string recordError;  // the record or the serial source failed (empty: fine)
};

// Runs the Auto chain once on `member`'s context. With `serials` (and the
// context's serial number turned on) the device's number is reserved first
// and committed afterwards; the device goes into `record` when one is given.
// Both must be safe for several threads (the guarded wrappers above).
GangOutcome RunGangMember(const GangMember& member, SerialSource* serials, ProductionRecord* record);

// Runs every member on a thread of its own and waits for all. `finished` is
// called on the member's thread as soon as its device is done. A member
// whose thread finds `stop` set before its run begins is not run at all: it
// ends cancelled, without a serial number and without a record entry (its
// device was not touched). Members already running are stopped through their
// contexts (ProgrammingContext::RequestStop).
std::vector<GangOutcome> RunGang(const std::vector<GangMember>& members, SerialSource* serials,
                                 ProductionRecord* record,
                                 const std::function<void(size_t member, const GangOutcome&)>& finished = {},
                                 const std::atomic<bool>* stop = nullptr);

}  // namespace quorvel::station
