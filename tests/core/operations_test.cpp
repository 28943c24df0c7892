// The operation engine and the memory, fuse and lock operations over the
// driver table, with a small in-memory driver set.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "programmers/bitbang/cable_programmer.h"
#include "programmers/usbasp/usbasp_programmer.h"
#include "core/engine.h"
#include "core/flash_ops.h"
#include "core/fuse_ops.h"
#include "core/numbers.h"
#include "core/texts.h"
#include "tests/support/recording_port.h"

namespace quorvel {
namespace {

// A driver set over an in-memory chip. Every call is recorded.
struct FakeSet {
  // The value open returns. The fixture sets -1 for the USB set so the search moves on to the
  // cables; ConnectFailures treats any positive value as a USB adapter found.
  int openResult = 1;
  // 0 makes the connect report "Chip Enable Program Error" after the port was opened.
  int initializeResult = 1;
  // Matches only when a load starts exactly at this address, so 128 fails the second block of a
  // 128-byte read; -1 never matches because addresses start at 0.
  int failLoadAt = -1;            // address whose paged_load returns 0
  // Counted from 0 over the instructions recorded since they were last cleared. The failing
  // instruction is still recorded, so a stop right after it leaves failCmd + 1 entries.
  int failCmd = -1;               // index of the instruction whose cmd returns 0
  // Tests use this to request a stop, or to start a second operation, in the middle of a write.
  std::function<void()> onWrite;  // runs after each paged_write
  // Starts erased (0xFF) and has the same size as the fixture's chip.flashsize.
  std::vector<uint8_t> flash = std::vector<uint8_t>(8192, 0xFF);
  std::vector<uint8_t> eeprom = std::vector<uint8_t>(512, 0xFF);
  // Every cmd copies these four bytes as its reply, whatever the instruction was.
  std::array<uint8_t, 4> cmdReply{};
  // Only open, initialize, close and write lines go here; loads and cmd exchanges are not listed.
  std::vector<std::string> calls;
  std::vector<std::array<uint8_t, 4>> instructions;
  int finishes = 0;

  // The lambdas capture this, so the FakeSet must outlive the returned table; name only labels the
  // "open" line. The fixture's factories call this each time a programmer is built, so edits made
  // to a set later in a test still take effect.
  ProgrammerOps Ops(const char* name) {
    ProgrammerOps ops;
    ops.open = [this, name] {
      calls.push_back(std::string("open ") + name);
      return openResult;
    };
    ops.initialize = [this](int enable) {
      calls.push_back("initialize " + std::to_string(enable));
      return initializeResult;
    };
    ops.close = [this](int chipClass) { calls.push_back("close " + std::to_string(chipClass)); };
    // Reads from flash when memory is kReadFlash and from eeprom for any other value, and reports
    // length bytes as read.
    ops.paged_load = [this](uint8_t* buffer, uint8_t memory, int length, int address) {
      if (address == failLoadAt) return 0;
      const std::vector<uint8_t>& m = memory == kReadFlash ? flash : eeprom;
      for (int i = 0; i < length; ++i) buffer[i] = m[address + i];
      return length;
    };
    // Each write is recorded as, for example, "write 6 page 63 256@0 flags 1": memory, page field,
    // length@address, flags.
    ops.paged_write = [this](const uint8_t* buffer, uint8_t memory, int page, int length, int address, uint8_t flags) {
      calls.push_back("write " + std::to_string(memory) + " page " + std::to_string(page) + " " +
                      std::to_string(length) + "@" + std::to_string(address) + " flags " + std::to_string(flags));
      std::vector<uint8_t>& m = memory == kWriteFlash ? flash : eeprom;
      for (int i = 0; i < length; ++i) m[address + i] = buffer[i];
      if (onWrite) onWrite();
      return length;
    };
    // The instruction is recorded before the failure check, so the exchange that fails still shows
    // in instructions.
    ops.cmd = [this](const uint8_t in[4], uint8_t reply[4]) {
      instructions.push_back({in[0], in[1], in[2], in[3]});
      if (static_cast<int>(instructions.size()) - 1 == failCmd) return 0;
      for (int i = 0; i < 4; ++i) reply[i] = cmdReply[i];
      return 1;
    };
    ops.finish_image = [this] { ++finishes; };
    return ops;
  }
};

// ProgrammingContext over a RecordingPort and a VirtualClock, with a search list of USBasp, then
// the parallel cable, then the serial cable. Both cables draw on the one FakeSet `cable`, and only
// the USB entry uses `usb`.
class DriverTableOps : public testing::Test {
 protected:
  // port and clock are declared before ctx, so both exist when ctx is built from them.
  DriverTableOps() : ctx(port, Hardware{.clock = &clock}) {
    // The USBasp family first, then the two cables, as a station searches.
    auto search = std::make_unique<ProgrammerList>();
    search->Add(usbasp::MakeUsbaspProgrammer([this] { return usb.Ops("usbasp"); }),
                Purpose::Programming | Purpose::ImageStore | Purpose::UsbIdentity);
    search->Add(bitbang::MakeCableProgrammer(ctx, CableKind::Parallel,
                                             [this](ProgrammingContext&) { return cable.Ops("parallel"); }),
                static_cast<unsigned>(Purpose::Programming));
    search->Add(bitbang::MakeCableProgrammer(ctx, CableKind::Serial,
                                             [this](ProgrammingContext&) { return cable.Ops("serial"); }),
                static_cast<unsigned>(Purpose::Programming));
    ctx.Programmers = std::move(search);
    // By default the USB search fails, so each operation falls through to the parallel cable
    // chosen below.
    usb.openResult = -1;
    ctx.Cable.kind = CableKind::Parallel;
    chip.ChipClass = 0;
    chip.flashsize = 8192;
    chip.pagesize = 64;
    // CurrentChip points into ChipList, so it is set only after the entry is stored at index 3.
    ctx.ChipList[3] = chip;
    ctx.CurrentChip = &ctx.ChipList[3];
    ctx.ChipSelected = true;
    ctx.ChipInfo.EepromSize = 512;
    // EEPROM pages of 4 bytes are what the EEPROM writes below show as "page 4".
    ctx.ChipInfo.EepromPageSize = 4;
    // The signature that ReadSignature compares the three bytes it reads against.
    ctx.ChipInfo.Signature = {0x1E, 0x93, 0x0B};
  }
  // An exact match against one recorded line, so "close 0" does not match "close 1".
  bool Called(const std::string& call, const FakeSet& set) const {
    for (const std::string& c : set.calls)
      if (c == call) return true;
    return false;
  }

  test::RecordingPort port;
  VirtualClock clock;
  ProgrammingContext ctx;
  TChipInfoHead chip;
  FakeSet usb, cable;
};

// The USB adapter is tried first and fails to open; the search then takes the parallel cable.
// Speed position 4 gives a bit delay of 20, and with the crystal option on the cable is
// initialized with 128.
TEST_F(DriverTableOps, ConnectFallsBackToTheSelectedCable) {
  ctx.Options.speedPosition = 4;
  ctx.Options.enabledXtal = true;
  ASSERT_TRUE(ConnectProgrammer(ctx));
  ASSERT_NE(ctx.Active(), nullptr);
  EXPECT_STREQ(ctx.Active()->Family(), "lpt");
  EXPECT_TRUE(ctx.Active()->Traits().pageMask);
  EXPECT_EQ(ctx.BitDelayUs, 20);
  EXPECT_EQ(usb.calls, (std::vector<std::string>{"open usbasp"}));
  EXPECT_EQ(cable.calls, (std::vector<std::string>{"open parallel", "initialize 128"}));
  // Ending the operation closes the cable with the chip class, which is 0 here.
  EndOperation(ctx);
  EXPECT_TRUE(Called("close 0", cable));
  EXPECT_TRUE(port.Errors().empty());
}

TEST_F(DriverTableOps, ACableSettingThatIsNoNumberRefusesTheCableAndSaysWhich) {
  // Not a valid number, because of the G, so the parallel cable is refused before it is opened.
  ctx.Cable.unreadable = "0x3G";
  const Result r = EraseChip(ctx);
  EXPECT_EQ(r.code, ErrorCode::InvalidSetting);
  EXPECT_EQ(port.Errors(), std::vector<std::string>{"'0x3G' is not a valid integer value"});
  EXPECT_TRUE(cable.calls.empty());
  // The serial cable has no such texts.
  port = {};
  ctx.Cable.kind = CableKind::Serial;
  // With initialize failing, the connect fails, but the serial port is still opened first: the
  // unreadable setting does not block it.
  cable.initializeResult = 0;
  EXPECT_FALSE(ConnectProgrammer(ctx));
  EXPECT_EQ(cable.calls.front(), "open serial");
}

// Each row sets which cable is chosen and what open and initialize return on each set, then the
// one error line and whether a close follows.
TEST_F(DriverTableOps, ConnectFailures) {
  struct Case {
    const char* name;
    CableKind cableKind;
    int usbOpen, cableOpen, initialize;
    const char* error;
    bool closed;
  } cases[] = {
      {"no adapter selected", CableKind::None, -1, 1, 1, "Programmer can not be found.", false},
      {"cable port not usable", CableKind::Serial, -1, 0, 1, "Programmer can not be found.", false},
      {"target does not answer", CableKind::Serial, -1, 1, 0, "Chip Enable Program Error", true},
      {"USBasp target does not answer", CableKind::Serial, 2, 1, 0, "Chip Enable Program Error", true},
  };
  // port and both sets are reset for each row, which also clears the fixture's -1 on usb until the
  // row sets it again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port = {};
    usb = {}, cable = {};
    ctx.Cable.kind = c.cableKind;
    usb.openResult = c.usbOpen, cable.openResult = c.cableOpen;
    usb.initializeResult = cable.initializeResult = c.initialize;
    EXPECT_FALSE(ConnectProgrammer(ctx));
    ASSERT_EQ(port.Errors().size(), 1u);
    // Only the text before the first newline is compared, because the message may go on with more
    // lines.
    EXPECT_EQ(port.Errors()[0].substr(0, port.Errors()[0].find('\n')), c.error);
    // The close is looked for on whichever set was opened: usb when its open gave a positive
    // value, otherwise the cable.
    EXPECT_EQ(Called("close 0", c.usbOpen > 0 ? usb : cable), c.closed);
    EXPECT_TRUE(port.programPageEnabled);
  }
  // The last row leaves the USBasp active (open returned 2), and that programmer writes whole
  // pages without a page mask.
  EXPECT_TRUE(Called("open usbasp", usb));
  EXPECT_FALSE(ctx.Active()->Traits().pageMask);  // kind 2 ("USBasp") writes whole pages
}

// 600 bytes go out as 256 + 256 + 88. The first block has flags 1, the middle block 0 and the last
// block 2. The page field 63 is the 64-byte page size minus one, because the parallel cable uses a
// page mask.
TEST_F(DriverTableOps, WriteFlashOf600BytesInThreeBlocks) {
  for (int i = 0; i < 600; ++i) ctx.FlashBuffer()[i] = static_cast<uint8_t>(i * 7);
  ctx.FlashDataLength = 600;
  // The success line starts with this counter ("7: "), and the write raises it to 8.
  ctx.WriteCounter = 7;
  ASSERT_EQ(WriteFlash(ctx), Outcome::Done);
  // Entries 0 and 1 are open and initialize, so the three writes are entries 2 to 4.
  const std::vector<std::string> writes(cable.calls.begin() + 2, cable.calls.begin() + 5);
  EXPECT_EQ(writes, (std::vector<std::string>{"write 6 page 63 256@0 flags 1", "write 6 page 63 256@256 flags 0",
                                              "write 6 page 63 88@512 flags 2"}));
  EXPECT_TRUE(std::equal(cable.flash.begin(), cable.flash.begin() + 600, ctx.FlashBuffer().begin()));
  ASSERT_EQ(port.log.size(), 1u);
  EXPECT_EQ(port.log[0].rfind("7: Flash written successfully (", 0), 0u);
  EXPECT_EQ(ctx.WriteCounter, 8);

  // One block of 256 bytes or less is both first and last; EEPROM pages are never reduced.
  cable.calls.clear();
  for (int i = 0; i < 100; ++i) ctx.EepromBuffer()[i] = static_cast<uint8_t>(i);
  ctx.EepromDataLength = 100;
  ASSERT_EQ(WriteEeprom(ctx), Outcome::Done);
  // A single 100-byte block carries both flags (1 | 2 = 3). The page field is the EEPROM page
  // size, 4, not reduced by one.
  EXPECT_TRUE(Called("write 8 page 4 100@0 flags 3", cable));
}

// Writes compare with the chip first and move only what differs.
TEST_F(DriverTableOps, WritesSkipWhatTheChipHolds) {
  for (int i = 0; i < 600; ++i) ctx.FlashBuffer()[i] = static_cast<uint8_t>(i * 7);
  ctx.FlashDataLength = 600;
  ASSERT_EQ(WriteFlash(ctx), Outcome::Done);
  EXPECT_FALSE(ctx.NothingWritten);
  // The write's phase ends with all of its bytes done.
  ASSERT_FALSE(port.phases.empty());
  EXPECT_EQ(port.phases.back().phase, ProgressPhase::Write);
  EXPECT_EQ(port.phases.back().done, 600);
  EXPECT_EQ(port.phases.back().total, 600);

  // Pre-verify: the same image again is read, not written.
  cable.calls.clear();
  ASSERT_EQ(WriteFlash(ctx), Outcome::Done);
  EXPECT_FALSE(Called("write 6 page 63 256@0 flags 1", cable));
  EXPECT_TRUE(ctx.NothingWritten);
  EXPECT_EQ(port.log[0].rfind("Flash already holds this image (", 0), 0u);
  // Turning pre-verify off forces the write even though the chip already holds the data.
  ctx.Options.preverify = false;
  ASSERT_EQ(WriteFlash(ctx), Outcome::Done);
  EXPECT_TRUE(Called("write 6 page 63 256@0 flags 1", cable));

  // EEPROM: only the runs of pages that differ.
  for (int i = 0; i < 300; ++i) ctx.EepromBuffer()[i] = static_cast<uint8_t>(i);
  ctx.EepromDataLength = 300;
  ASSERT_EQ(WriteEeprom(ctx), Outcome::Done);
  // The first EEPROM write of 300 bytes begins with a full 256-byte block.
  EXPECT_TRUE(Called("write 8 page 4 256@0 flags 1", cable));
  // Bytes 10 and 13 fall into the 4-byte pages at 8 and 12. Those pages are next to each other, so
  // they merge into one 8-byte write at 8. Byte 299 adds the short page 296..299.
  ctx.EepromBuffer()[10] = 0xAA;   // page 8..11
  ctx.EepromBuffer()[13] = 0xAB;   // and the next one: one run
  ctx.EepromBuffer()[299] = 0xAC;  // the last, short page
  cable.calls.clear();
  ASSERT_EQ(WriteEeprom(ctx), Outcome::Done);
  // Skips open and initialize at the front and close at the end, leaving only the writes.
  const std::vector<std::string> writes(cable.calls.begin() + 2, cable.calls.end() - 1);
  EXPECT_EQ(writes, (std::vector<std::string>{"write 8 page 4 8@8 flags 3", "write 8 page 4 4@296 flags 3"}));
  EXPECT_EQ(cable.eeprom[299], 0xAC);
  EXPECT_EQ(port.log[0].rfind("EEprom written successfully (", 0), 0u);
  cable.calls.clear();
  ASSERT_EQ(WriteEeprom(ctx), Outcome::Done);
  // Nothing differs now, so the only calls are open, initialize and close.
  EXPECT_EQ(cable.calls.size(), 3u);  // open, initialize, close
  EXPECT_EQ(port.log[0].rfind("EEPROM already holds this data (", 0), 0u);
}

// With no data the write fails before opening any programmer and without a beep.
TEST_F(DriverTableOps, WriteFlashWithoutDataDoesNothing) {
  ctx.FlashDataLength = 0;
  EXPECT_EQ(WriteFlash(ctx), Outcome::Failed);
  EXPECT_TRUE(usb.calls.empty());
  EXPECT_EQ(port.beeps, 0);
}

// Each row fails the load that starts at failAt: 128 for the blank check and the EEPROM verify,
// which read 128-byte blocks, and 256 for the Flash verify. The row lists the error boxes
// expected; the EEPROM verify shows two of them.
TEST_F(DriverTableOps, FailedReadsAreReadErrorsNotComparisons) {
  // A blank chip whose second block cannot be read: before, the first block
  // stayed in the work area and the chip passed as blank.
  struct Case {
    const char* name;
    Result (*handler)(ProgrammingContext&);
    int failAt;
    std::vector<std::string> errors;
  } cases[] = {
      {"blank check", BlankCheck, 128, {"Error reading Flash"}},
      {"verify Flash", VerifyFlash, 256, {"Error reading Flash"}},
      {"verify EEPROM", VerifyEeprom, 128, {"Error reading Eeprom", "Error EEprom Verify"}},
  };
  ctx.FlashDataLength = 400;
  ctx.EepromDataLength = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port = {};
    cable = {};
    cable.failLoadAt = c.failAt;
    // A failed read must give the error, write no log line, and still close the cable.
    EXPECT_EQ(c.handler(ctx), Outcome::Failed);
    EXPECT_EQ(port.Errors(), c.errors);
    EXPECT_TRUE(port.log.empty());
    EXPECT_TRUE(Called("close 0", cable));
  }
}

// With 300 bytes of data and a 0 at 0x105, the blank check fails. The Flash verify against the
// erased buffer reports the address in hex followed by "h".
TEST_F(DriverTableOps, ComparisonsReportTheFirstDifference) {
  ctx.FlashDataLength = 300;
  cable.flash[0x105] = 0x00;
  EXPECT_EQ(BlankCheck(ctx), Outcome::Failed);
  EXPECT_EQ(VerifyFlash(ctx), Outcome::Failed);
  EXPECT_EQ(port.Errors(), (std::vector<std::string>{"Flash is not Empty", "Flash Verify Error at: 105h"}));
  port = {};
  // Putting the erased byte back lets the same verify pass with one success line.
  cable.flash[0x105] = 0xFF;
  EXPECT_EQ(VerifyFlash(ctx), Outcome::Done);
  ASSERT_EQ(port.log.size(), 1u);
  EXPECT_EQ(port.log[0].rfind("Flash Verify successfully (", 0), 0u);
}

TEST_F(DriverTableOps, ReadFlashAndEepromSetTheDataLengths) {
  cable.flash[0x1FFE] = 0x12;
  cable.eeprom[0x100] = 0x34;
  ASSERT_EQ(ReadFlash(ctx), Outcome::Done);
  // The last non-0xFF Flash byte is at 0x1FFE, giving 0x1FFF bytes, which is rounded up to the
  // even 0x2000. EEPROM keeps 0x101 as it is.
  EXPECT_EQ(ctx.FlashDataLength, 0x2000);  // odd 0x1FFF rounded up
  EXPECT_EQ(ctx.FlashBuffer()[0x1FFE], 0x12);
  ASSERT_EQ(ReadEeprom(ctx), Outcome::Done);
  EXPECT_EQ(ctx.EepromDataLength, 0x101);  // no rounding
  EXPECT_EQ(port.log.size(), 2u);
  // log[0] holds the EEPROM line, which was written last, so the newest line comes first.
  EXPECT_EQ(port.log[0].rfind("EEPROM successfully read (", 0), 0u);
  EXPECT_EQ(port.log[1].rfind("Flash successfully read (", 0), 0u);
  EXPECT_TRUE(port.programPageEnabled);

  // A fully erased chip reads back as length 0.
  cable.flash.assign(8192, 0xFF);
  ASSERT_EQ(ReadFlash(ctx), Outcome::Done);
  EXPECT_EQ(ctx.FlashDataLength, 0);

  port = {};
  // Failing the very first block makes the whole read fail, and the program page is enabled again.
  cable.failLoadAt = 0;
  EXPECT_EQ(ReadFlash(ctx), Outcome::Failed);
  EXPECT_EQ(port.Errors(), (std::vector<std::string>{"Error reading Flash"}));
  EXPECT_TRUE(port.programPageEnabled);
}

TEST_F(DriverTableOps, SignatureMismatchAsksTheOperator) {
  // Each signature read answers 0x1E, so the chip reads 1E 1E 1E against the expected signature.
  // The operator declines the first time (Failed) and accepts the second time (Done).
  cable.cmdReply = {0, 0, 0, 0x1E};
  port.answers = {false, true};
  EXPECT_EQ(ReadSignature(ctx), Outcome::Failed);
  EXPECT_EQ(ReadSignature(ctx), Outcome::Done);
  ASSERT_EQ(port.questions.size(), 2u);
  EXPECT_EQ(port.questions[0].caption, "Info");
  EXPECT_EQ(port.questions[0].text, "Chip Signature doesn't match\nTarget : 1E : 1E : 1E \nContinue...?");
  ASSERT_EQ(port.log.size(), 1u);
  EXPECT_EQ(port.log[0].rfind("Read ID Successfully (", 0), 0u);
  EXPECT_EQ(cable.instructions[0], (std::array<uint8_t, 4>{0x30, 0, 0, 0}));
  // The first and third signature reads differ only in their third byte, 0 and 2.
  EXPECT_EQ(cable.instructions[2], (std::array<uint8_t, 4>{0x30, 0, 2, 0}));

  // A matching signature asks nothing.
  ctx.ChipInfo.Signature = {0x1E, 0x1E, 0x1E};
  // Once the expected bytes match what is read, no question is asked.
  EXPECT_EQ(ReadSignature(ctx), Outcome::Done);
  EXPECT_EQ(port.questions.size(), 2u);
}

TEST_F(DriverTableOps, EraseChecksTheEchoOfAvrParts) {
  // The extra erase wait, added to a fixed 10; the two together give the 40 ms checked below.
  ctx.ChipInfo.WD_ERASE = 30;
  EXPECT_EQ(EraseChip(ctx), Outcome::Failed);
  EXPECT_EQ(port.Errors(), (std::vector<std::string>{"Can't Finish Chip Erase"}));
  // A reply with 0x80 in its third byte is taken as the echo. The all-zero reply before this one
  // made the erase fail.
  cable.cmdReply = {0, 0, 0x80, 0};
  const uint64_t before = clock.WaitedNs();
  EXPECT_EQ(EraseChip(ctx), Outcome::Done);
  // (10 + 30) ms = 40,000,000 ns of virtual waiting, so the test does not sleep.
  EXPECT_EQ(clock.WaitedNs() - before, (10u + 30u) * 1000000);
  EXPECT_EQ(port.log.size(), 1u);
  EXPECT_EQ(port.status.back(), "1:Ready");
}

TEST_F(DriverTableOps, FuseLockAndCalibration) {
  TChipInfo& info = ctx.ChipInfo;
  info.FuseCount = 2;
  // Three write and read instructions, but only the first two are used because FuseCount is 2.
  info.FuseWCMD = {{{0xAC, 0xA0, 0, 0}, {0xAC, 0xA8, 0, 0}, {0xAC, 0xA4, 0, 0}}};
  info.FuseWPos = 3;
  info.FuseProgMask = {0xFF, 0x7F, 0xFF};
  info.FuseRCMD = {{{0x50, 0, 0, 0}, {0x58, 8, 0, 0}, {0x50, 8, 0, 0}}};
  info.FuseRPos = 3;
  // Each byte written through a cable is read back: the chip answers E2 to both reads.
  cable.cmdReply = {0, 0, 0, 0xE2};
  ASSERT_TRUE(ConnectProgrammer(ctx));
  ASSERT_TRUE(WriteFuses(ctx, {0xE2, 0xE2, 0xFF}));
  EndOperation(ctx);
  // The second byte is written as 0xE2 & 0x7F = 0x62. Each write is followed by its read, and the
  // third byte is never sent.
  EXPECT_EQ(cable.instructions, (std::vector<std::array<uint8_t, 4>>{
                                    {0xAC, 0xA0, 0, 0xE2}, {0x50, 0, 0, 0}, {0xAC, 0xA8, 0, 0x62}, {0x58, 8, 0, 0}}));

  // Program Fuse reads first: a chip that holds the values (within the bits
  // written) is not written again, and the log says so.
  cable.instructions.clear();
  // The chip reads 0xE2 and 0xE2 & 0x7F = 0x62, so both values are already held: only the two
  // reads are sent.
  ctx.FuseWriteValues = {0xE2, 0x62, 0xFF};
  ASSERT_EQ(ProgramFuses(ctx), Outcome::Done);
  EXPECT_EQ(cable.instructions, (std::vector<std::array<uint8_t, 4>>{{0x50, 0, 0, 0}, {0x58, 8, 0, 0}}));
  EXPECT_EQ(port.log[0].rfind("Fuse Bits already hold these values (", 0), 0u);
  EXPECT_TRUE(ctx.NothingWritten);

  cable.instructions.clear();
  cable.cmdReply = {0, 0, 0, 0x62};
  std::array<uint8_t, 3> fuses{0, 0, 0x33};
  // Only FuseCount bytes are read, so the third entry keeps 0x33.
  ASSERT_EQ(ReadFuses(ctx, fuses), Outcome::Done);
  EXPECT_EQ(fuses, (std::array<uint8_t, 3>{0x62, 0x62, 0x33}));  // the extended byte is not read
  EXPECT_EQ(cable.instructions.size(), 2u);

  // An AT89S lock write counts the mode byte up to its limit, 0xFF included.
  cable.instructions.clear();
  // ChipClass 1 makes LockChip count the byte at LockWPos up from 0xE1 to the value: 0xFF - 0xE1 +
  // 1 = 31 instructions.
  ctx.ChipList[3].ChipClass = 1;
  info.LockWCMD = {0xAC, 0xFF, 0, 0};
  info.LockWPos = 1;
  ctx.LockWriteValue = 0xFF;
  ASSERT_EQ(LockChip(ctx), Outcome::Done);
  ASSERT_EQ(cable.instructions.size(), 31u);
  EXPECT_EQ(cable.instructions.front()[1], 0xE1);
  EXPECT_EQ(cable.instructions.back()[1], 0xFF);

  // Calibration entries 0 and 2: the others show the byte read before them.
  cable.instructions.clear();
  // Bits 0 and 2 select entries 0 and 2, whose instructions carry the entry number in their third
  // byte.
  info.CalibMask = 0b0101;
  cable.cmdReply = {0, 0, 0, 0xA7};
  std::array<uint8_t, 4> calib{};
  ASSERT_EQ(ReadCalibrationValues(ctx, calib), Outcome::Done);
  EXPECT_EQ(cable.instructions, (std::vector<std::array<uint8_t, 4>>{{0x38, 0, 0, 0}, {0x38, 0, 2, 0}}));
  // Entry 1 is not read, so its label shows 0xA7, the byte read for entry 0 before it.
  EXPECT_EQ(ctx.CalibLabels[1], "A7");
  EXPECT_EQ(port.log[0].rfind("Calibration Values successfully read (", 0), 0u);

  // No fuse bytes: nothing is sent, no success line.
  info.FuseCount = 0;
  const size_t lines = port.log.size();
  EXPECT_EQ(ProgramFuses(ctx), Outcome::Failed);
  EXPECT_EQ(port.log.size(), lines);
}

// A driver-table instruction that could not be exchanged is a transfer
// failure: one box, the target released, no success line; the bytes it would
// have returned are never taken as the chip's answer.
TEST_F(DriverTableOps, FailedInstructionsAreTransferErrors) {
  TChipInfo& info = ctx.ChipInfo;
  info.FuseCount = 3;
  info.FuseWCMD = {{{0xAC, 0xA0, 0, 0}, {0xAC, 0xA8, 0, 0}, {0xAC, 0xA4, 0, 0}}};
  info.FuseRCMD = {{{0x50, 0, 0, 0}, {0x58, 8, 0, 0}, {0x50, 8, 0, 0}}};
  info.FuseProgMask = {0xFF, 0xFF, 0xFF};
  info.FuseWPos = info.FuseRPos = 3;
  info.LockWCMD = {0xAC, 0xE0, 0, 0};
  info.LockRCMD = {0x58, 0, 0, 0};
  info.LockWPos = info.LockRPos = 3;
  info.CalibMask = 1;
  // 0x80 in the third byte satisfies the erase echo, and 0x1E in the fourth answers the signature,
  // fuse and lock reads.
  cable.cmdReply = {0, 0, 0x80, 0x1E};
  // Matching the 0x1E read-back lets ProgramFuses go past the first byte, so its failure comes at
  // instruction 2.
  ctx.FuseWriteValues = {0x1E, 0x1E, 0x1E};  // what the read-back after each fuse byte finds
  std::array<uint8_t, 3> fuses{};
  // A marker value: a failed read lock must leave it untouched.
  uint8_t lock = 0x5A;
  std::array<uint8_t, 4> calib{};
  const struct {
    const char* name;
    std::function<Outcome()> run;
    int failCmd;
  } cases[] = {
      {"signature", [&] { return ReadSignature(ctx); }, 1},
      {"erase", [&] { return EraseChip(ctx); }, 0},
      {"write fuses", [&] { return ProgramFuses(ctx); }, 2},  // the second byte, after the first one's read-back
      {"read fuses", [&] { return ReadFuses(ctx, fuses); }, 0},
      {"write lock", [&] { return LockChip(ctx); }, 0},
      {"read lock", [&] { return ReadLock(ctx, lock); }, 0},
      {"calibration", [&] { return ReadCalibrationValues(ctx, calib); }, 0},
  };
  // For each operation, instruction failCmd fails. The test expects exactly one "USB communication
  // Error" box, no log line, nothing sent after the failure, and the cable closed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    port.boxes.clear();
    port.log.clear();
    cable.calls.clear();
    cable.instructions.clear();
    cable.failCmd = c.failCmd;
    EXPECT_EQ(c.run(), Outcome::Failed);
    EXPECT_EQ(port.Errors(), (std::vector<std::string>{"USB communication Error"}));
    EXPECT_TRUE(port.log.empty());
    EXPECT_EQ(cable.instructions.size(), static_cast<size_t>(c.failCmd) + 1) << "nothing sent after the failure";
    EXPECT_TRUE(Called("close 0", cable));
  }
  // Reads that failed never copy the reply into the caller's arrays.
  EXPECT_EQ(fuses, (std::array<uint8_t, 3>{}));
  EXPECT_EQ(lock, 0x5A);
}

TEST_F(DriverTableOps, AStopBetweenBlocksReleasesTheTarget) {
  // 2048 zero bytes differ from the erased chip, so pre-verify does not skip the write. At 256
  // bytes per block this makes 8 blocks.
  std::fill_n(ctx.FlashBuffer().begin(), 2048, uint8_t{0});
  ctx.FlashDataLength = 2048;
  int writes = 0;
  cable.onWrite = [&] {
    // The stop is requested during the second block, and writes == 2 shows that no third block was
    // sent.
    if (++writes == 2) ctx.RequestStop();
  };
  EXPECT_EQ(WriteFlash(ctx), Outcome::Cancelled);
  EXPECT_EQ(writes, 2);
  EXPECT_TRUE(port.log.empty());
  ASSERT_EQ(port.boxes.size(), 1u);
  EXPECT_EQ(port.boxes[0].caption, "Info");
  EXPECT_EQ(port.boxes[0].text, "Operation cancelled");
  EXPECT_EQ(cable.calls.back(), "close 0");
  EXPECT_EQ(port.status.back(), "1:Ready");
  // The stop request is cleared when the operation ends, so the next operation runs normally.
  EXPECT_FALSE(ctx.StopRequested()) << "the request ends with the operation";

  // The erase wait is cut short, and the erase does not count as done.
  cable.onWrite = nullptr;
  // The reply would satisfy the erase, so the only cause of the cancel is the stop from onPump
  // during the wait.
  cable.cmdReply = {0, 0, 0x80, 0};
  port.boxes.clear();
  port.onPump = [&] { ctx.RequestStop(); };
  EXPECT_EQ(EraseChip(ctx), Outcome::Cancelled);
  EXPECT_TRUE(port.log.empty());
  port.onPump = nullptr;
  // With the pump hook removed, the same erase succeeds.
  EXPECT_EQ(EraseChip(ctx), Outcome::Done);
}

// Each failure's result names its cause with one code, the message in both
// languages and, for a comparison, the address; the cause is the first error
// (a release or a box after it does not replace it), and success clears it.
TEST_F(DriverTableOps, ResultsNameTheCause) {
  ctx.FlashDataLength = 300;
  cable.flash[0x105] = 0x00;
  Result r = VerifyFlash(ctx);
  EXPECT_EQ(r.outcome, Outcome::Failed);
  EXPECT_EQ(r.code, ErrorCode::VerifyMismatch);
  EXPECT_EQ(r.messageEn, "Flash Verify Error at: 105h");
  EXPECT_EQ(r.messageZh, "Flash 校验错误地址: 105h");
  EXPECT_EQ(r.address, 0x105u);
  EXPECT_EQ(ctx.LastResult().code, ErrorCode::VerifyMismatch);

  // The same chip fails the blank check as NotBlank, and that result carries no address.
  r = BlankCheck(ctx);
  EXPECT_EQ(r.code, ErrorCode::NotBlank);
  EXPECT_FALSE(r.address);

  cable.failLoadAt = 0;
  r = ReadFlash(ctx);
  // A read that failed is the generic Failed code, not a comparison result.
  EXPECT_EQ(r.code, ErrorCode::Failed);  // "Error reading Flash": a read that failed, no address
  EXPECT_EQ(r.messageEn, "Error reading Flash");
  cable.failLoadAt = -1;

  // A passing verify clears the code and the message.
  cable.flash[0x105] = 0xFF;
  r = VerifyFlash(ctx);
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(r.code, ErrorCode::None);
  EXPECT_TRUE(r.messageEn.empty());

  cable.cmdReply = {0, 0, 0, 0x1E};
  // Declining the mismatch question turns the result into SignatureMismatch.
  port.answers = {false};
  r = ReadSignature(ctx);
  EXPECT_EQ(r.code, ErrorCode::SignatureMismatch);
  EXPECT_EQ(r.messageEn, "Chip Signature doesn't match\nTarget : 1E : 1E : 1E \nContinue...?");

  cable.cmdReply = {};
  // The port opens but the target does not answer: ChipNotResponding.
  cable.initializeResult = 0;
  r = EraseChip(ctx);
  EXPECT_EQ(r.code, ErrorCode::ChipNotResponding);
  cable.initializeResult = 1;

  ctx.Cable.kind = CableKind::None;
  r = EraseChip(ctx);
  // With no cable chosen and USB failing, no programmer is found. The message may continue after
  // this first text.
  EXPECT_EQ(r.code, ErrorCode::NoProgrammer);
  EXPECT_EQ(r.messageEn.rfind("Programmer can not be found.", 0), 0u);
  ctx.Cable.kind = CableKind::Parallel;

  ctx.FlashDataLength = 2048;
  ctx.Options.preverify = false;  // the chip holds the image: only a forced write is stopped
  // The stop is requested on the first block, so the write reports Cancelled with its own code.
  cable.onWrite = [&] { ctx.RequestStop(); };
  r = WriteFlash(ctx);
  EXPECT_EQ(r.outcome, Outcome::Cancelled);
  EXPECT_EQ(r.code, ErrorCode::Cancelled);
  cable.onWrite = nullptr;

  // With no chip chosen, the write stops before touching any programmer.
  ctx.ChipSelected = false;
  r = WriteFlash(ctx);
  EXPECT_EQ(r.outcome, Outcome::NoChip);
  EXPECT_EQ(r.code, ErrorCode::NoChip);
  ctx.ChipSelected = true;

  // A second operation while one runs is refused without touching the first one's result.
  ctx.FlashDataLength = 300;
  // The nested verify runs during a block write, is refused as Busy, and does not change the outer
  // write's result.
  cable.onWrite = [&] {
    const Result inner = VerifyFlash(ctx);
    EXPECT_EQ(inner.outcome, Outcome::Busy);
    EXPECT_EQ(inner.code, ErrorCode::Busy);
  };
  r = WriteFlash(ctx);
  EXPECT_TRUE(r.Ok());
  EXPECT_STREQ(ErrorCodeName(ErrorCode::VerifyMismatch), "verify-mismatch");
}

// Accepts the 0x, $ and x prefixes for hex, and plain decimal. A prefix with no digits, or
// trailing junk, gives no value.
TEST(OptionEdits, StrictIntegers) {
  EXPECT_EQ(ParseStrictInteger("0x378"), 0x378);
  EXPECT_EQ(ParseStrictInteger("$1F"), 0x1F);
  EXPECT_EQ(ParseStrictInteger("x10"), 16);
  EXPECT_EQ(ParseStrictInteger("888"), 888);
  EXPECT_FALSE(ParseStrictInteger("0x"));
  EXPECT_FALSE(ParseStrictInteger("12a"));
  // Speed positions 1, 5 and 0 give bit delays of 0, 63 and 2.
  EXPECT_EQ(BitDelayForSpeed(1), 0);
  EXPECT_EQ(BitDelayForSpeed(5), 63);
  EXPECT_EQ(BitDelayForSpeed(0), 2);
}

}  // namespace
}  // namespace quorvel
