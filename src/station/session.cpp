/*
 * Implements a library session: a Station built for a port with no operator in front of it, plus
 * the part catalogue loaded into the station's context. Each operation goes through Run, which
 * selects the part in the context, points the port's progress at the call's sink, copies any image
 * into the Flash or EEPROM buffer, calls the matching core function and then clears the sink. All
 * calls share one context, its buffers, its options and the single sink pointer, so calls on one
 * session must not overlap. Box texts pile up in the port until ClearMessages.
 */
#include "quorvel/session.h"

#include <algorithm>

#include "chipdb/catalogue.h"
#include "chipdb/data_folder.h"
#include "core/context.h"
#include "core/engine.h"
#include "core/flash_ops.h"
#include "files/buffer_files.h"
#include "station/station.h"

namespace quorvel {
namespace {

// No one in front of a library session: boxes are kept as messages, every
// question is answered No, progress goes to the running call's sink.
class SessionPort final : public OperatorPort {
 public:
  void MessageBox(std::string_view, std::string_view text, BoxIcon) override { Keep(text); }
  // The question text is kept so the caller can see what was declined.
  bool QuestionBox(std::string_view, std::string_view text, BoxIcon) override {
    Keep(text);
    return false;
  }
  // Returns false and leaves the input string unchanged.
  bool InputBox(std::string_view, std::string_view, std::string&) override { return false; }
  void SetStatus(int, std::string_view) override {}
  void ProgressVisible(bool) override {}
  void ProgressMax(int) override {}
  void ProgressPosition(int) override {}
  // The sink is null outside a call, so progress from then is dropped.
  void PhaseProgress(const ProgressEvent& event) override {
    if (sink) sink->Progress(event);
  }
  void InsertLogLine(std::string_view, LogColour) override {}
  void Pump() override {}
  void Beep() override {}
  void SetProgramPageEnabled(bool) override {}

  // For example, "a" then "b" gives "a; b".
  void Keep(std::string_view text) {
    if (!messages.empty()) messages += "; ";
    messages += text;
  }

  // Not owned. It is set by SessionAccess::Use and cleared by Done.
  ProgressSink* sink = nullptr;
  std::string messages;
};

// Puts the same English text into both language fields.
Result Refused(Outcome outcome, ErrorCode code, const std::string& message) {
  Result r;
  r.outcome = outcome;
  r.code = code;
  r.messageEn = r.messageZh = message;
  return r;
}

}  // namespace

// `port` is declared before `station`, which was built on a reference to it, so the port is
// destroyed after the station.
struct Session::State {
  SessionPort port;
  std::unique_ptr<station::Station> station;
  chipdb::ChipDatabase catalogue;
};

// What the domain functions need of a session: its context, set up for one
// call with the part and the sink.
struct SessionAccess {
  static ProgrammingContext& Context(Session& s) { return s.state_->station->Context(); }

  // Points the context at `part` and the call's sink; false (the result set)
  // when the part is no entry of this session's catalogue.
  static bool Use(Session& s, const Part& part, ProgressSink& sink, Result& refused) {
    ProgrammingContext& ctx = Context(s);
    const int index = part.catalogueIndex;
    // The name check also refuses a Part whose index now names a different entry, such as one
    // found by another session.
    if (index < 0 || static_cast<size_t>(index) >= ctx.ChipList.size() || ctx.ChipList[index].Name != part.entry.Name) {
      refused = Refused(Outcome::NoChip, ErrorCode::NoChip,
                        "the part '" + part.name + "' is not in this session's catalogue");
      return false;
    }
    // Points into ChipList, so it stays valid only while that list is unchanged.
    ctx.CurrentChip = &ctx.ChipList[index];
    ctx.SelectedChipIndex = index;
    ctx.ChipInfo = part.description;
    ctx.ChipSelected = true;
    s.state_->port.sink = &sink;
    return true;
  }

  // Copies `image` into the Flash or EEPROM buffer, the rest of the part's
  // memory erased (0xFF); false (the result set) when it does not fit.
  static bool Load(ProgrammingContext& ctx, const Part& part, const Image& image, bool eeprom, Result& refused) {
    // `size` is the smaller of the buffer and the part's memory, and a negative flashsize counts
    // as 0. For example, a 100-byte image for an 8192-byte Flash fills bytes 0 to 8191 with 0xFF,
    // copies the 100 bytes over the start and sets FlashDataLength to 100.
    const std::span<uint8_t> buffer = eeprom ? ctx.EepromBuffer() : ctx.FlashBuffer();
    const size_t size = std::min(buffer.size(), eeprom ? static_cast<size_t>(part.description.EepromSize)
                                                       : static_cast<size_t>(std::max(0, part.entry.flashsize)));
    if (image.bytes.size() > size) {
      refused =
          Refused(Outcome::Failed, ErrorCode::OutOfRange,
                  "the image (" + std::to_string(image.bytes.size()) + " bytes) is larger than the " +
                      (eeprom ? "EEPROM" : "Flash") + " of " + part.name + " (" + std::to_string(size) + " bytes)");
      return false;
    }
    std::fill(buffer.begin(), buffer.begin() + size, uint8_t{0xFF});
    std::copy(image.bytes.begin(), image.bytes.end(), buffer.begin());
    (eeprom ? ctx.EepromDataLength : ctx.FlashDataLength) = static_cast<int32_t>(image.bytes.size());
    (eeprom ? ctx.EepromFileName : ctx.FlashFileName) = image.origin;
    return true;
  }

  // Called on every path after Use succeeds, so no call leaves the port holding a caller's sink.
  static void Done(Session& s) { s.state_->port.sink = nullptr; }
};

Session::Session(std::unique_ptr<State> state) : state_(std::move(state)) {}
Session::~Session() = default;

// Returns null with `why` set, either to the station's own message or when the catalogue loads no
// entries.
std::unique_ptr<Session> Session::Open(const station::StationConfig& config, std::string& why) {
  auto state = std::make_unique<State>();
  station::BuildResult built = station::Station::Build(config, state->port);
  if (!built.station) {
    why = built.message;
    return nullptr;
  }
  state->station = std::move(built.station);
  state->catalogue.dataDir = chipdb::FindDataFolder(config.dataDir);
  if (chipdb::LoadCatalogue(state->station->Context(), state->catalogue) == 0) {
    why = "no part catalogue in " + state->catalogue.dataDir;
    return nullptr;
  }
  return std::unique_ptr<Session>(new Session(std::move(state)));
}

// Selecting by caption changes the context's current chip as a side effect. The Part keeps a copy
// of the entry so that Use can recheck it.
std::optional<Part> Session::FindPart(std::string_view name) {
  ProgrammingContext& ctx = state_->station->Context();
  if (!chipdb::SelectPartByCaption(ctx, state_->catalogue, name)) return std::nullopt;
  Part part;
  part.name = std::string(name);
  part.catalogueIndex = state_->catalogue.selector.itemIndex;
  part.entry = *ctx.CurrentChip;
  part.description = ctx.ChipInfo;
  return part;
}

// Loads through the Flash buffer, overwriting what it held, and copies the result out. For
// example, a 9000-byte file for an 8192-byte part keeps a message and returns false.
bool Session::LoadImage(const std::string& path, const Part& part, Image& image) {
  ProgrammingContext& ctx = state_->station->Context();
  const std::span<uint8_t> buffer = ctx.FlashBuffer();
  std::fill(buffer.begin(), buffer.end(), uint8_t{0xFF});
  const int32_t length = LoadBufferFile(ctx, path, buffer.data(), buffer.size());
  if (length <= 0) return false;
  if (length > part.entry.flashsize) {
    state_->port.Keep(path + ": " + std::to_string(length) + " bytes, more than the Flash of " + part.name + " (" +
                      std::to_string(part.entry.flashsize) + " bytes)");
    return false;
  }
  image.bytes.assign(buffer.begin(), buffer.begin() + length);
  image.origin = path;
  return true;
}

void Session::RequestStop() { state_->station->Context().RequestStop(); }
bool Session::NothingWritten() const { return state_->station->Context().NothingWritten; }
const std::string& Session::Messages() const { return state_->port.messages; }
void Session::ClearMessages() { state_->port.messages.clear(); }

namespace {

// Runs `operation` on the session's context for `part`, with `image` (if
// any) in the buffer of its memory.
template <typename Operation>
Result Run(Session& session, const Part& part, const Image* image, bool eeprom, ProgressSink& progress,
           Operation operation) {
  // A refused part or image never reaches `operation`.
  Result refused;
  if (!SessionAccess::Use(session, part, progress, refused)) return refused;
  ProgrammingContext& ctx = SessionAccess::Context(session);
  if (image && !SessionAccess::Load(ctx, part, *image, eeprom, refused)) {
    SessionAccess::Done(session);
    return refused;
  }
  Result result = operation(ctx);
  SessionAccess::Done(session);
  return result;
}

// The memory the last read left in the buffer.
void Take(ProgrammingContext& ctx, bool eeprom, Image& image) {
  // A negative length gives an empty image. The origin is cleared because the bytes came from the
  // chip, not from a file.
  const std::span<uint8_t> buffer = eeprom ? ctx.EepromBuffer() : ctx.FlashBuffer();
  const int32_t length = std::max(0, eeprom ? ctx.EepromDataLength : ctx.FlashDataLength);
  image.bytes.assign(buffer.begin(), buffer.begin() + length);
  image.origin.clear();
}

}  // namespace

// A single shared instance, built on first use.
ProgressSink& NoProgress() {
  struct Dropped final : ProgressSink {
    void Progress(const ProgressEvent&) override {}
  };
  static Dropped sink;
  return sink;
}

Result ReadSignature(Session& session, const Part& part, std::array<uint8_t, 3>& signature) {
  return Run(session, part, nullptr, false, NoProgress(), [&](ProgrammingContext& ctx) {
    // Cleared first so a signature left by an earlier call is not reported. `signature` stays
    // untouched when none is read.
    ctx.LastSignature.reset();
    Result r = ReadSignature(ctx);
    if (ctx.LastSignature) signature = *ctx.LastSignature;
    return r;
  });
}

Result EraseChip(Session& session, const Part& part, ProgressSink& progress) {
  return Run(session, part, nullptr, false, progress, [](ProgrammingContext& ctx) { return EraseChip(ctx); });
}

Result WriteFlash(Session& session, const Part& part, const Image& image, const WriteOptions& options,
                  ProgressSink& progress) {
  return Run(session, part, &image, false, progress, [&](ProgrammingContext& ctx) {
    ctx.Options.preverify = options.preverify;
    // Options persist in the shared context, so each operation sets the ones it relies on.
    ctx.Options.highSpeed = options.skipBlankPages;
    return WriteFlash(ctx);
  });
}

Result VerifyFlash(Session& session, const Part& part, const Image& image, ProgressSink& progress) {
  return Run(session, part, &image, false, progress, [](ProgrammingContext& ctx) {
    // Turned off here because a WriteFlash on the same session may have left it on.
    ctx.Options.highSpeed = false;
    return VerifyFlash(ctx);
  });
}

Result ReadFlash(Session& session, const Part& part, Image& image, ProgressSink& progress) {
  return Run(session, part, nullptr, false, progress, [&](ProgrammingContext& ctx) {
    Result r = ReadFlash(ctx);
    // `image` is filled only when the read succeeded.
    if (r.Ok()) Take(ctx, false, image);
    return r;
  });
}

Result WriteEeprom(Session& session, const Part& part, const Image& image, ProgressSink& progress) {
  return Run(session, part, &image, true, progress, [](ProgrammingContext& ctx) { return WriteEeprom(ctx); });
}

Result VerifyEeprom(Session& session, const Part& part, const Image& image, ProgressSink& progress) {
  return Run(session, part, &image, true, progress, [](ProgrammingContext& ctx) { return VerifyEeprom(ctx); });
}

Result ReadEeprom(Session& session, const Part& part, Image& image, ProgressSink& progress) {
  return Run(session, part, nullptr, true, progress, [&](ProgrammingContext& ctx) {
    Result r = ReadEeprom(ctx);
    if (r.Ok()) Take(ctx, true, image);
    return r;
  });
}

}  // namespace quorvel
