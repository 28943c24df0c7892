// The library's session: the domain functions on simulated programmers, the
// progress they report, what they refuse before touching the programmer, and
// a stop from the progress sink.
#include "quorvel/session.h"

#include <gtest/gtest.h>

#include <vector>

#include "station/station.h"

namespace quorvel {
namespace {

constexpr const char* kData = QUORVEL_SOURCE_DIR "/data";

std::unique_ptr<Session> OpenSimulated(station::SimulatedKind kind, const std::string& chip) {
  station::StationConfig config;
  config.dataDir = kData;
  config.hardware = station::HardwareChoice::Simulated;
  config.simulated = kind;
  config.simulation.chip = chip;
  std::string why;
  std::unique_ptr<Session> session = Session::Open(config, why);
  EXPECT_NE(session, nullptr) << why;
  return session;
}

Image Pattern(size_t n) {
  Image image;
  for (size_t i = 0; i < n; ++i) image.bytes.push_back(static_cast<uint8_t>(i * 7 + 3));
  return image;
}

struct Recorder final : ProgressSink {
  void Progress(const ProgressEvent& event) override {
    events.push_back(event);
    if (stopAt && event.phase == ProgressPhase::Write && event.done > 0) stopAt->RequestStop();
  }
  // Each phase starts at 0 and never goes back; the last one ends at its
  // total (a pre-verify ends at the first difference).
  void ExpectPhases(const std::vector<ProgressPhase>& phases) const {
    std::vector<ProgressPhase> seen;
    for (size_t i = 0; i < events.size(); ++i) {
      const ProgressEvent& e = events[i];
      if (seen.empty() || seen.back() != e.phase) {
        seen.push_back(e.phase);
        EXPECT_EQ(e.done, 0) << "event " << i;
      } else {
        EXPECT_GE(e.done, events[i - 1].done) << "event " << i;
      }
    }
    EXPECT_EQ(seen, phases);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().done, events.back().total);
  }
  std::vector<ProgressEvent> events;
  Session* stopAt = nullptr;
};

TEST(Session, WritesVerifiesAndReadsBackOnEachProgrammerKind) {
  for (station::SimulatedKind kind :
       {station::SimulatedKind::Usbasp, station::SimulatedKind::Hid, station::SimulatedKind::Lpt}) {
    SCOPED_TRACE(static_cast<int>(kind));
    std::unique_ptr<Session> session = OpenSimulated(kind, "ATmega328P");
    ASSERT_NE(session, nullptr);
    const std::optional<Part> part = session->FindPart("ATmega328P");
    ASSERT_TRUE(part);
    EXPECT_EQ(part->entry.flashsize, 32768);

    std::array<uint8_t, 3> signature{};
    EXPECT_TRUE(ReadSignature(*session, *part, signature).Ok()) << session->Messages();
    EXPECT_EQ(signature, (std::array<uint8_t, 3>{0x1E, 0x95, 0x0F}));

    const Image image = Pattern(300);
    Recorder written;
    const Result w = WriteFlash(*session, *part, image, {}, written);
    ASSERT_TRUE(w.Ok()) << w.messageEn;
    written.ExpectPhases({ProgressPhase::Verify, ProgressPhase::Write});
    EXPECT_FALSE(session->NothingWritten());
    EXPECT_TRUE(VerifyFlash(*session, *part, image, NoProgress()).Ok());
    // Written again, the chip is found holding the image and left alone.
    ASSERT_TRUE(WriteFlash(*session, *part, image, {}, NoProgress()).Ok());
    EXPECT_TRUE(session->NothingWritten());

    Image read;
    Recorder reading;
    ASSERT_TRUE(ReadFlash(*session, *part, read, reading).Ok());
    reading.ExpectPhases({ProgressPhase::Read});
    EXPECT_EQ(read.bytes, image.bytes);

    const Image eeprom = Pattern(64);
    ASSERT_TRUE(WriteEeprom(*session, *part, eeprom, NoProgress()).Ok()) << session->Messages();
    Image eepromRead;
    ASSERT_TRUE(ReadEeprom(*session, *part, eepromRead, NoProgress()).Ok());
    EXPECT_EQ(eepromRead.bytes, eeprom.bytes);
    EXPECT_TRUE(VerifyEeprom(*session, *part, eeprom, NoProgress()).Ok());
    EXPECT_EQ(session->Messages(), "");
  }
}

TEST(Session, RefusesWhatCannotBeWrittenBeforeTheProgrammerIsTouched) {
  std::unique_ptr<Session> session = OpenSimulated(station::SimulatedKind::Usbasp, "ATmega8");
  ASSERT_NE(session, nullptr);
  const std::optional<Part> mega8 = session->FindPart("ATmega8");
  ASSERT_TRUE(mega8);
  EXPECT_FALSE(session->FindPart("ATmega9999"));

  Recorder none;
  Result r = WriteFlash(*session, *mega8, Pattern(8193), {}, none);
  EXPECT_EQ(r.code, ErrorCode::OutOfRange);
  EXPECT_NE(r.messageEn.find("8192 bytes"), std::string::npos) << r.messageEn;
  r = WriteEeprom(*session, *mega8, Pattern(513), none);
  EXPECT_EQ(r.code, ErrorCode::OutOfRange);
  Part stranger = *mega8;
  stranger.catalogueIndex = -1;
  EXPECT_EQ(EraseChip(*session, stranger, none).outcome, Outcome::NoChip);
  EXPECT_TRUE(none.events.empty());

  // A chip that is not the part: the question is answered No.
  const std::optional<Part> mega328 = session->FindPart("ATmega328P");
  ASSERT_TRUE(mega328);
  std::array<uint8_t, 3> signature{};
  r = ReadSignature(*session, *mega328, signature);
  EXPECT_EQ(r.code, ErrorCode::SignatureMismatch);
  EXPECT_EQ(signature, (std::array<uint8_t, 3>{0x1E, 0x93, 0x07}));
  EXPECT_NE(session->Messages().find("1E : 93 : 07"), std::string::npos) << session->Messages();
}

TEST(Session, AStopFromTheSinkCancelsAndTheSessionGoesOn) {
  std::unique_ptr<Session> session = OpenSimulated(station::SimulatedKind::Usbasp, "ATmega328P");
  ASSERT_NE(session, nullptr);
  const std::optional<Part> part = session->FindPart("ATmega328P");
  ASSERT_TRUE(part);
  const Image image = Pattern(4096);
  Recorder stopping;
  stopping.stopAt = session.get();
  EXPECT_EQ(WriteFlash(*session, *part, image, {.preverify = false}, stopping).outcome, Outcome::Cancelled);
  const Result verify = VerifyFlash(*session, *part, image, NoProgress());
  EXPECT_EQ(verify.code, ErrorCode::VerifyMismatch);
  EXPECT_TRUE(verify.address.has_value());
  EXPECT_TRUE(WriteFlash(*session, *part, image, {}, NoProgress()).Ok()) << session->Messages();
  EXPECT_TRUE(VerifyFlash(*session, *part, image, NoProgress()).Ok());
}

}  // namespace
}  // namespace quorvel
