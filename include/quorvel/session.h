// The device operations as functions of the domain: a Session (one station's
// programmer, real or simulated, with its clock and stop flag), a Part of the
// catalogue, Images of the memories and per-call options. Each operation runs
// in the operation frame (busy guard, release of the target on every path,
// cancellation), reports its progress to a ProgressSink and returns a Result;
// none asks anyone anything: a question (a signature that differs, a chip
// that is not blank) is answered No, and the boxes' texts are kept in the
// session's messages.
//
//   std::string why;
//   auto session = quorvel::Session::Open(config, why);
//   const auto part = session->FindPart("ATmega328P");
//   quorvel::Image image;
//   session->LoadImage("app.hex", *part, image);
//   quorvel::WriteFlash(*session, *part, image, {}, quorvel::NoProgress());
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/operator_port.h"
#include "quorvel/part.h"
#include "quorvel/result.h"

namespace quorvel {

class ProgrammingContext;

namespace station {
struct StationConfig;
class Station;
}  // namespace station

// A part of the catalogue: its entry (memory sizes, page size, chip class)
// and its description (signature, EEPROM, fuse model).
struct Part {
  std::string name;
  int catalogueIndex = -1;
  PartEntry entry;
  PartDescription description;
};

// The contents of one memory, from its first byte, and the file it came from.
struct Image {
  std::vector<uint8_t> bytes;
  std::string origin;  // empty: made in memory
};

struct WriteOptions {
  // Compare the chip with the image first; a chip that already holds it is
  // neither erased nor written (Result::Ok, nothing written).
  bool preverify = true;
  // Leave pages that hold only 0xFF unwritten ("High Speed").
  bool skipBlankPages = false;
};

// Where a transfer's progress goes: each phase (erase, write, verify, read)
// starts at done 0 and, unless it stops early, ends at done == total.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void Progress(const ProgressEvent& event) = 0;
};

// A sink that drops every event (it holds nothing: any thread may use it).
ProgressSink& NoProgress();

class Session {
 public:
  // Builds the station `config` describes (its hardware, real or simulated,
  // and the part catalogue of its data folder). Null, with `why`, when the
  // hardware cannot be had or the catalogue is empty.
  static std::unique_ptr<Session> Open(const station::StationConfig& config, std::string& why);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The catalogue's part of that name ("ATmega328P", as the chip list shows
  // it); nullopt when there is none.
  std::optional<Part> FindPart(std::string_view name);
  // Reads an image file (Intel HEX, S-records, ELF, binary) for the Flash
  // of `part`. False, with the reason in Messages(), when it cannot.
  bool LoadImage(const std::string& path, const Part& part, Image& image);

  // Asks the running operation to stop at its next checkpoint; safe from any
  // thread and from a ProgressSink.
  void RequestStop();
  // True when the last write found the chip already holding the image and
  // wrote nothing (WriteOptions::preverify).
  bool NothingWritten() const;
  // The texts of the boxes the operations showed, separated by "; ".
  const std::string& Messages() const;
  void ClearMessages();

 private:
  friend struct SessionAccess;  // the domain functions below
  struct State;
  explicit Session(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

Result ReadSignature(Session& session, const Part& part, std::array<uint8_t, 3>& signature);
Result EraseChip(Session& session, const Part& part, ProgressSink& progress);
Result WriteFlash(Session& session, const Part& part, const Image& image, const WriteOptions& options,
                  ProgressSink& progress);
Result VerifyFlash(Session& session, const Part& part, const Image& image, ProgressSink& progress);
// The whole Flash; `image` ends after its last byte that is not 0xFF.
Result ReadFlash(Session& session, const Part& part, Image& image, ProgressSink& progress);
Result WriteEeprom(Session& session, const Part& part, const Image& image, ProgressSink& progress);
Result VerifyEeprom(Session& session, const Part& part, const Image& image, ProgressSink& progress);
Result ReadEeprom(Session& session, const Part& part, Image& image, ProgressSink& progress);

}  // namespace quorvel
