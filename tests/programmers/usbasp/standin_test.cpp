// The device search, the string rules, the connect rounds and the setup bytes
// of every request, through the run-time binding and the stand-in library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "core/context.h"
#include "programmers/usbasp/usbasp_driver.h"
#include "tests/programmers/usbasp/standin_fixture.h"
#include "tests/support/recording_port.h"

namespace quorvel::usbasp {
namespace {

using test::kStandInLibrary;
using testing::ElementsAre;
using testing::ElementsAreArray;

// Adds nothing to StandInTest: every test starts with ATmega328P as the simulated chip and a fresh
// transfer log, which brings fresh buses.
class UsbaspSearch : public test::StandInTest {};

struct SearchCase {
  const char* what;
  // Entries are separated by ';', each a bus number, vendor and product id in hex, manufacturer
  // and product strings, and an optional noopen or nostrings flag.
  const char* devices;  // QUORVEL_SIM_DEVICES
  // By the cases, 1 for a ROVerev product, 3 for RUDura and 2 for USBasp, whichever id pair
  // carries it.
  int kind;             // -1: nothing found
  const char* bus;      // bus of the device opened
  int devnum;           // its address on that bus
};

// The driver searches the maker's id pair over all buses before the other pair, compares
// manufacturer and product strings whole and case-sensitive, and takes the first bus of the list,
// then the first device on it, that opens and reads its strings.
TEST_F(UsbaspSearch, IdentityOrderAndStringRules) {
  const SearchCase cases[] = {
      {"the maker's ids win over a USBasp on an earlier bus",
       "2,16c0,05dc,www.fischl.de,USBasp;1,03eb,c7b4,morvantlabs,ROVerev", 1, "001", 2},
      {"RUDura with the .com vendor string", "1,03eb,c7b4,www.fischl.com,RUDura", 3, "001", 2},
      {"any accepted manufacturer with any accepted product", "1,03eb,c7b4,www.fischl.de,USBasp", 2, "001", 2},
      {"wrong manufacturer (case) is skipped", "1,03eb,c7b4,Morvantlabs,ROVerev;2,16c0,05dc,www.fischl.de,USBasp", 2,
       "002", 2},
      {"manufacturer that only begins with an accepted one",
       "1,16c0,05dc,www.fischl.de.ru,USBasp;1,16c0,05dc,www.fischl.com,USBasp", 2, "001", 3},
      {"product that only begins with an accepted one is skipped",
       "1,16c0,05dc,www.fischl.de,USBaspX;2,16c0,05dc,www.fischl.de,USBasp", 2, "002", 2},
      {"product with a character above U+00FF reads '?' and is skipped",
       "1,03eb,c7b4,morvantlabs,ROVere\xc5\xad;1,16c0,05dc,www.fischl.de,USBasp", 2, "001", 3},
      {"two matching devices on two buses: the first bus of the list wins",
       "2,16c0,05dc,www.fischl.de,USBasp;1,16c0,05dc,www.fischl.de,USBasp", 2, "002", 2},
      {"two matching devices on one bus: the first device wins",
       "1,16c0,05dc,www.fischl.de,USBasp;1,16c0,05dc,www.fischl.de,USBasp", 2, "001", 2},
      {"a device that cannot be opened is passed over",
       "1,16c0,05dc,www.fischl.de,USBasp,noopen;1,16c0,05dc,www.fischl.de,USBasp", 2, "001", 3},
      {"a device whose strings cannot be read is passed over",
       "1,03eb,c7b4,morvantlabs,ROVerev,nostrings;1,16c0,05dc,www.fischl.de,USBasp", 2, "001", 3},
      {"other ids are not looked at", "1,16c0,05dd,www.fischl.de,USBasp;1,03eb,c7b5,morvantlabs,ROVerev", -1, "", 0},
      {"no device at all", "", -1, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh log gives a fresh set of buses.
    NewBuses("log-" + std::to_string(&c - cases));
    if (c.devices[0] != '\0') setenv("QUORVEL_SIM_DEVICES", c.devices, 1);
    else setenv("QUORVEL_SIM_DEVICES", "1,1d6b,0002,Linux,root hub", 1);
    UsbaspDriver driver(kStandInLibrary, [] { return 0x8000; });
    // Open returns the kind it settled on, and Kind keeps reporting it afterwards.
    EXPECT_EQ(driver.Open(), c.kind);
    EXPECT_EQ(driver.Kind(), c.kind);
    // OpenDevice gives the usb_device behind the link's handle, null when the search opened
    // nothing.
    const struct usb_device* dev = driver.Link().OpenDevice();
    if (c.kind < 0) {
      EXPECT_EQ(dev, nullptr);
      continue;
    }
    ASSERT_NE(dev, nullptr);
    EXPECT_STREQ(dev->bus->dirname, c.bus);
    EXPECT_EQ(dev->devnum, c.devnum);
    // Close releases the handle, so the link reports closed before the next case builds its own
    // driver.
    driver.Close(0);
    EXPECT_FALSE(driver.Link().IsOpen());
  }
}

// The product holds a character above U+00FF, so the search rejects the device, but the two string
// reads it made stay in the log with descriptor index and English language id.
TEST_F(UsbaspSearch, StringsAreReadInEnglishWithIndexAndLanguage) {
  setenv("QUORVEL_SIM_DEVICES", "1,16c0,05dc,www.fischl.de,USB\xc5\xa1sp", 1);
  LibusbBinding usb(kStandInLibrary);
  UsbaspLink link(usb);
  int kind = 0;
  EXPECT_FALSE(link.FindUsbDevice(0x16C0, 0x05DC, kind));
  // Value 03xx asks for string descriptor xx in language 0409; the answer begins with its length:
  // 13 manufacturer characters give 2 + 13 × 2 = 28 = 0x1C, the 6-character product 2 + 6 × 2 = 14
  // = 0x0E.
  EXPECT_THAT(Transfers(false),
              ElementsAre("80 06 0301 0409 len 256 -> 1C 03 77 00", "80 06 0302 0409 len 256 -> 0E 03 55 00"));

  struct usb_device* dev = usb.GetBusses()->devices;
  usb_dev_handle* handle = usb.Open(dev);
  ASSERT_NE(handle, nullptr);
  char text[256];
  // The result is the number of characters written, the unmappable one as '?'.
  EXPECT_EQ(link.ReadStringAscii(handle, 2, 0x0409, text, 255), 6);
  EXPECT_STREQ(text, "USB?sp");
  // The capacity counts characters without the terminator, which is why 255 is passed for the
  // 256-byte buffer: here four characters and a terminator are written.
  EXPECT_EQ(link.ReadStringAscii(handle, 1, 0x0409, text, 4), 4) << "cut at the capacity";
  EXPECT_STREQ(text, "www.");
  // The buffer is filled beforehand to show that a stalled read leaves it untouched.
  std::strcpy(text, "kept");
  EXPECT_LT(link.ReadStringAscii(handle, 2, 0x0407, text, 255), 0) << "the device stalls another language";
  EXPECT_STREQ(text, "kept");
  usb.Close(handle);
}

// ---- The connect rounds ------------------------------------------------------

class UsbaspInitialize : public test::StandInTest {};

TEST_F(UsbaspInitialize, RoundsAttemptValuesAndTheEnableAnswer) {
  struct Case {
    const char* what;
    int enable;
    const char* fault;  // QUORVEL_SIM_FAULT
    int result;
    std::vector<std::string> transfers;
  };
  // ENABLEPROG answers one byte: 0x00 means programming mode is on, 0x01 that it is not; error
  // -110 is the logged timeout.
  const std::string on = "c0 05 0000 0000 len 4 -> 00";
  const std::string off = "c0 05 0000 0000 len 4 -> 01";
  const std::string timeout = "c0 05 0000 0000 len 4 -> error -110";
  // CONNECT carries the attempt in the low byte of the value, the chip class in the high byte and
  // the clock flag as index: attempt 7 of class 1 without the clock gives "c0 01 0107 0000".
  auto connect = [](int attempt, int cls, int clock) {
    char line[64];
    std::snprintf(line, sizeof line, "c0 01 %04x %04x len 4 -> (none)", attempt + 256 * cls, clock);
    return std::string(line);
  };
  // Each round is one CONNECT and one ENABLEPROG; class 0 counts its attempts down from 7, class 1
  // from 4.
  std::vector<std::string> sevenOff, fourOff, sevenOffClock;
  for (int a = 7; a >= 1; --a) sevenOff.insert(sevenOff.end(), {connect(a, 0, 0), off});
  for (int a = 7; a >= 1; --a) sevenOffClock.insert(sevenOffClock.end(), {connect(a, 0, 1), off});
  for (int a = 4; a >= 1; --a) fourOff.insert(fourOff.end(), {connect(a, 1, 0), off});
  // enable holds the chip class in its low bits and the clock flag in 0x80: 0x80 runs class 0 with
  // index 1. With "transfer:2" the first ENABLEPROG times out and attempt 6 succeeds.
  const Case cases[] = {
      {"answered at once", 0, "", 1, {connect(7, 0, 0), on}},
      {"class 0: seven rounds, ENABLEPROG answering 0x01 fails each", 0, "noanswer", 0, sevenOff},
      {"the clock flag travels in every round", 0x80, "noanswer", 0, sevenOffClock},
      {"class 1: four rounds", 1, "noanswer", 0, fourOff},
      {"a lost answer costs one round", 0, "transfer:2", 1, {connect(7, 0, 0), timeout, connect(6, 0, 0), on}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NewBuses("log-" + std::to_string(&c - cases));
    // Set even when empty, so no case keeps the previous case's fault.
    setenv("QUORVEL_SIM_FAULT", c.fault, 1);
    UsbaspDriver driver(kStandInLibrary, [] { return 0x8000; });
    ASSERT_EQ(driver.Open(), 2);
    EXPECT_EQ(driver.Initialize(c.enable), c.result);
    EXPECT_THAT(Transfers(), ElementsAreArray(c.transfers));
    // Close gets the class without the clock bit.
    driver.Close(c.enable & 0x7F);
  }
}

// ---- Requests and their setup bytes ----------------------------------------

// A context whose selected chip has `flashSize` bytes of Flash, and the USBasp
// set the factory makes for it.
struct Station {
  // clock and port are declared before ctx, so both exist when ctx is built from them, and factory
  // is initialized before the body runs; the Flash size is set first so the operation set is made
  // for that size.
  explicit Station(int32_t flashSize) : ctx(port, Devices(clock)) {
    ctx.CurrentChip->flashsize = flashSize;
    ops = factory(ctx);
  }
  static Hardware Devices(Clock& clock) {
    Hardware hardware;
    hardware.clock = &clock;
    hardware.libusbPath = kStandInLibrary;
    return hardware;
  }
  VirtualClock clock;
  quorvel::test::RecordingPort port;
  ProgrammingContext ctx;
  std::function<ProgrammerOps(ProgrammingContext&)> factory = UsbaspDriverFactory();
  ProgrammerOps ops;
};

class UsbaspRequests : public test::StandInTest {
 protected:
  // Opens and enters programming mode, then forgets those transfers.
  void Enter(Station& s, int kind) {
    // ASSERT inside a helper only leaves Enter, not the test; the test body goes on after a failed
    // entry.
    ASSERT_EQ(s.ops.open(), kind);
    ASSERT_EQ(s.ops.initialize(0), 1);
    // Only the requests of the step under test remain in the log.
    ClearLog();
  }
};

TEST_F(UsbaspRequests, BlockSetupBytesOfTheGenuineFirmware) {
  // The simulated chip stays the 2560; only the context's Flash size changes, and by the cases it
  // alone decides whether a long address goes out: not at 64 KiB, always at 256 KiB, even at
  // address 0 and for EEPROM.
  setenv("QUORVEL_SIM_CHIP", "ATmega2560", 1);
  struct Case {
    const char* what;
    int32_t flashSize;  // of the selected chip
    bool write;
    uint8_t memory;
    int page, length, address;
    uint8_t flags;
    std::vector<std::string> requests;
  };
  // A block write puts the address in value and, in index, the page's low byte with the flags plus
  // the page bits above 8 shifted up by four in the high byte: page 256 with flags 2 gives 0x1200,
  // page 128 with flags 1 gives 0x0180. The long address splits the address into value (low 16
  // bits) and index (high 16 bits): 0x3FF80 gives "ff80 0003".
  const Case cases[] = {
      {"Flash write, 64 KiB chip: no long address",
       0x10000,
       true,
       kWriteFlash,
       128,
       256,
       0x0100,
       1,
       {"40 06 0100 0180 len 256"}},
      {"Flash read, 64 KiB chip", 0x10000, false, kReadFlash, 0, 128, 0xFF80, 0, {"c0 04 ff80 0000 len 128"}},
      {"EEPROM write", 0x8000, true, kWriteEeprom, 8, 8, 0x0010, 3, {"40 08 0010 0308 len 8"}},
      {"EEPROM read", 0x8000, false, kReadEeprom, 0, 16, 0x0020, 0, {"c0 07 0020 0000 len 16"}},
      {"Flash write above 64 KiB: long address first, page 256 with flags 2",
       0x40000,
       true,
       kWriteFlash,
       256,
       256,
       0x10100,
       2,
       {"c0 09 0100 0001 len 0", "40 06 0100 1200 len 256"}},
      {"Flash write at 0 on a big chip also sets the long address",
       0x40000,
       true,
       kWriteFlash,
       256,
       256,
       0x0000,
       1,
       {"c0 09 0000 0000 len 0", "40 06 0000 1100 len 256"}},
      {"Flash read near the top of 256 KiB",
       0x40000,
       false,
       kReadFlash,
       0,
       128,
       0x3FF80,
       0,
       {"c0 09 ff80 0003 len 0", "c0 04 ff80 0000 len 128"}},
      {"EEPROM read on a big chip",
       0x40000,
       false,
       kReadEeprom,
       0,
       128,
       0x0F80,
       0,
       {"c0 09 0f80 0000 len 0", "c0 07 0f80 0000 len 128"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NewBuses("log-" + std::to_string(&c - cases));
    // Each case opens and connects anew, so its first block is always the first after CONNECT.
    Station s(c.flashSize);
    Enter(s, 2);
    std::vector<uint8_t> buffer(static_cast<size_t>(c.length), 0x5A);
    int result = c.write ? s.ops.paged_write(buffer.data(), c.memory, c.page, c.length, c.address, c.flags)
                         : s.ops.paged_load(buffer.data(), c.memory, c.length, c.address);
    // A whole block returns its length in bytes.
    EXPECT_EQ(result, c.length);
    EXPECT_THAT(Requests(), ElementsAreArray(c.requests));
    s.ops.close(0);
  }
}

TEST_F(UsbaspRequests, TheMakersFirmwareGetsOnlyTheLow16AddressBits) {
  setenv("QUORVEL_SIM_PRODUCT", "ROVerev", 1);
  setenv("QUORVEL_SIM_CHIP", "ATmega2560", 1);
  // Kind 1 is the ROVerev device; the Flash size is above 64 KiB, yet no long address is sent.
  Station s(0x40000);
  Enter(s, 1);
  uint8_t block[128];
  // 0x10080 is sent as 0080: the address bits above 16 are dropped.
  EXPECT_EQ(s.ops.paged_load(block, kReadFlash, 128, 0x10080), 128);
  std::vector<uint8_t> image(128, 0xA5);
  // The image write, request 0x0a, uses the same index layout as the Flash write: page 128 with
  // flags 1 gives 0180.
  EXPECT_EQ(s.ops.paged_write(image.data(), kWriteImage, 128, 128, 0x0200, 1), 128);
  EXPECT_EQ(s.ops.paged_load(block, kReadImage, 128, 0x0200), 128);
  EXPECT_EQ(block[0], 0xA5);
  // On this firmware request 0x09 is the image read, the number the genuine firmware uses for the
  // long address.
  EXPECT_THAT(Requests(), ElementsAre("c0 04 0080 0000 len 128", "40 0a 0200 0180 len 128", "c0 09 0200 0000 len 128"));
  ClearLog();
  s.ops.finish_image();
  // finish_image sends request 0x02 with value 1.
  EXPECT_THAT(Requests(), ElementsAre("c0 02 0001 0000 len 4"));
}

// The maker's image ends at 64 KiB: a block read that runs over its end gets
// fewer bytes than asked, which is a failed read, not a short success.
TEST_F(UsbaspRequests, ABlockThatArrivesShortFails) {
  setenv("QUORVEL_SIM_PRODUCT", "ROVerev", 1);
  Station s(0x8000);
  Enter(s, 1);
  uint8_t block[128];
  // 0xFFC0 + 128 runs 64 bytes past 64 KiB; only 64 bytes arrive and the load reports 0.
  EXPECT_EQ(s.ops.paged_load(block, kReadImage, 128, 0xFFC0), 0) << "64 of 128 bytes arrived";
  // Length 64 ends exactly at 0x10000, so the whole block arrives.
  EXPECT_EQ(s.ops.paged_load(block, kReadImage, 64, 0xFFC0), 64);
  // Transfers cuts each result to its first bytes, so the short answer shows only in the return
  // values.
  EXPECT_THAT(Transfers(),
              ElementsAre("c0 09 ffc0 0000 len 128 -> FF FF FF FF", "c0 09 ffc0 0000 len 64 -> FF FF FF FF"));
  s.ops.close(0);
}

TEST_F(UsbaspRequests, InstructionsAndDisconnect) {
  Station s(0x8000);
  Enter(s, 2);
  const uint8_t readSignature1[4] = {0x30, 0x00, 0x01, 0x00};
  uint8_t reply[4] = {};
  // TRANSMIT packs the instruction into value (first two bytes, the first in the low byte) and
  // index (last two): 30 00 01 00 gives "0030 0001", and cmd returns 1.
  EXPECT_EQ(s.ops.cmd(readSignature1, reply), 1);
  EXPECT_EQ(reply[3], 0x95) << "ATmega328P signature byte 1";
  s.ops.close(0);
  // Close sends DISCONNECT, request 0x02, which has no reply data.
  EXPECT_THAT(Transfers(), ElementsAre("c0 03 0030 0001 len 4 -> 00 30 00 95", "c0 02 0000 0000 len 4 -> (none)"));
  // After close every request fails without reaching the device.
  ClearLog();
  uint8_t block[128];
  // Once closed, cmd, paged_load and initialize all return 0 without a request.
  EXPECT_EQ(s.ops.cmd(readSignature1, reply), 0);
  EXPECT_EQ(s.ops.paged_load(block, kReadFlash, 128, 0), 0);
  EXPECT_EQ(s.ops.initialize(0), 0);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(UsbaspRequests, FailedTransfersFailTheirOperation) {
  setenv("QUORVEL_SIM_CHIP", "ATmega2560", 1);
  // The programmer counts its vendor requests: 1 CONNECT, 2 ENABLEPROG, then those below.
  setenv("QUORVEL_SIM_FAULT", "transfer:3,transfer:4,transfer:7,transfer:9", 1);
  Station s(0x40000);
  Enter(s, 2);
  uint8_t block[256] = {};
  const uint8_t instruction[4] = {0x30, 0, 0, 0};
  uint8_t reply[4];
  EXPECT_EQ(s.ops.cmd(instruction, reply), 0) << "3: TRANSMIT times out";
  EXPECT_EQ(s.ops.paged_load(block, kReadFlash, 128, 0x100), 0) << "4: the long address times out";
  // The long address goes out again since the previous one failed.
  EXPECT_EQ(s.ops.paged_load(block, kReadFlash, 128, 0x100), 128) << "5, 6: both answered";
  EXPECT_EQ(s.ops.paged_write(block, kWriteFlash, 256, 256, 0x200, 3), 0) << "7: the long address times out";
  // Request 8 repeats the long address after the failed 7; the block then times out.
  EXPECT_EQ(s.ops.paged_write(block, kWriteFlash, 256, 256, 0x200, 3), 0) << "8 answered, 9: the block times out";
  // Timed-out requests are logged too, so the list holds all seven requests, 3 to 9.
  EXPECT_THAT(Requests(), ElementsAre("c0 03 0030 0000 len 4", "c0 09 0100 0000 len 0", "c0 09 0100 0000 len 0",
                                      "c0 04 0100 0000 len 128", "c0 09 0200 0000 len 0", "c0 09 0200 0000 len 0",
                                      "40 06 0200 1300 len 256"));
  s.ops.close(0);
}

TEST_F(UsbaspRequests, CloseReleasesTheDeviceEvenWhenDisconnectFails) {
  // Transfer 3 is the DISCONNECT sent by close.
  setenv("QUORVEL_SIM_FAULT", "transfer:3", 1);
  Station s(0x8000);
  Enter(s, 2);
  s.ops.close(0);
  EXPECT_THAT(Transfers(), ElementsAre("c0 02 0000 0000 len 4 -> error -110"));
  uint8_t reply[4];
  const uint8_t instruction[4] = {0x30, 0, 0, 0};
  // cmd fails without a transfer, so the device was released although DISCONNECT timed out.
  EXPECT_EQ(s.ops.cmd(instruction, reply), 0);
}

// The mended fault: genuine firmware addresses a block by the 16 bits of its
// setup bytes, so without the long address Flash above 64 KiB would land at
// the bottom of the chip.
TEST_F(UsbaspRequests, FlashAbove64KiBLandsWhereItBelongs) {
  setenv("QUORVEL_SIM_CHIP", "ATmega2560", 1);
  Station s(0x40000);
  Enter(s, 2);
  // Each block starts its pattern from its own value, so a block that landed at the bottom of the
  // chip would not read back as expected.
  std::vector<uint8_t> low(256), high(256), top(256);
  std::iota(low.begin(), low.end(), 0);
  std::iota(high.begin(), high.end(), 100);
  std::iota(top.begin(), top.end(), 200);
  ASSERT_EQ(s.ops.paged_write(low.data(), kWriteFlash, 256, 256, 0x00000, 3), 256);
  ASSERT_EQ(s.ops.paged_write(high.data(), kWriteFlash, 256, 256, 0x10000, 3), 256);
  ASSERT_EQ(s.ops.paged_write(top.data(), kWriteFlash, 256, 256, 0x3FF00, 3), 256);
  std::vector<uint8_t> back(256);
  for (auto [address, expected] : {std::pair{0x00000, &low}, {0x10000, &high}, {0x3FF00, &top}}) {
    // Each 256-byte block is read back as two 128-byte loads.
    ASSERT_EQ(s.ops.paged_load(back.data(), kReadFlash, 128, address), 128);
    ASSERT_EQ(s.ops.paged_load(back.data() + 128, kReadFlash, 128, address + 128), 128);
    EXPECT_EQ(back, *expected) << "at 0x" << std::hex << address;
  }
  s.ops.close(0);
}

// Genuine firmware runs its address on through each block once it has a long
// address, so the long address goes out only where that running address does
// not meet the next block: the first block after CONNECT, after a gap (a
// skipped blank block), on a change of memory and after a failed request.
TEST_F(UsbaspRequests, LongAddressOnlyWhereTheRunningAddressBreaks) {
  setenv("QUORVEL_SIM_CHIP", "ATmega2560", 1);
  setenv("QUORVEL_SIM_FAULT", "transfer:12", 1);  // counted from CONNECT: the EEPROM block below
  Station s(0x40000);
  Enter(s, 2);
  enum Op { kWrite, kRead, kInstruction, kReconnect };
  struct Step {
    const char* what;
    Op op;
    uint8_t memory;
    int address;
    bool longAddress;  // a SETLONGADDRESS goes ahead of the block
    bool fails = false;
  };
  // The read at 0x500 needs no long address because the write at 0x400 ran the address on to
  // 0x500; the last read at 0x100, where the read at 0 ended, needs one because a CONNECT came
  // between.
  const Step steps[] = {
      {"first block after CONNECT", kWrite, kWriteFlash, 0x00000, true},
      {"the next block", kWrite, kWriteFlash, 0x00100, false},
      {"an instruction leaves the address alone", kInstruction, 0, 0, false},
      {"still the next block", kWrite, kWriteFlash, 0x00200, false},
      {"after a skipped blank block", kWrite, kWriteFlash, 0x00400, true},
      {"read on from where the write ended", kRead, kReadFlash, 0x00500, false},
      {"EEPROM where Flash ended: another memory", kRead, kReadEeprom, 0x00600, true, true},
      {"after a failed block", kRead, kReadEeprom, 0x00700, true},
      {"back to Flash at 0", kRead, kReadFlash, 0x00000, true},
      {"after a new CONNECT", kReconnect, 0, 0, false},
      {"Flash at the running address", kRead, kReadFlash, 0x00100, true},
  };
  std::vector<uint8_t> block(256, 0x3C);
  const uint8_t instruction[4] = {0x30, 0, 0, 0};
  uint8_t reply[4];
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Cleared before each step, so the check below sees only that step's requests.
    ClearLog();
    int done = 0;
    switch (step.op) {
      case kWrite: done = s.ops.paged_write(block.data(), step.memory, 256, 256, step.address, 3); break;
      case kRead: done = s.ops.paged_load(block.data(), step.memory, 256, step.address); break;
      case kInstruction: done = s.ops.cmd(instruction, reply); break;
      case kReconnect: done = s.ops.initialize(0); break;
    }
    // Reads and writes give their byte count and cmd and initialize give 1 on success, so 0 marks
    // a failure for every kind of step.
    EXPECT_EQ(done == 0, step.fails);
    const std::vector<std::string> requests = Requests();
    const bool sent =
        std::any_of(requests.begin(), requests.end(), [](const std::string& r) { return r.rfind("c0 09 ", 0) == 0; });
    EXPECT_EQ(sent, step.longAddress);
  }
  s.ops.close(0);
}

// What the running address saves is only worth it if the data still land
// where they belong: a write with a skipped block, read back in one go.
TEST_F(UsbaspRequests, ContinuedBlocksLandInOrder) {
  setenv("QUORVEL_SIM_CHIP", "ATmega2560", 1);
  Station s(0x40000);
  Enter(s, 2);
  std::vector<uint8_t> image(0x600, 0xFF);
  std::iota(image.begin(), image.begin() + 0x200, 1);
  std::iota(image.begin() + 0x400, image.end(), 7);  // 0x200-0x3FF blank: not sent
  // Blocks 0x10200 and 0x10300 are left out, as a writer skipping blank blocks would do.
  for (int a : {0x10000, 0x10100, 0x10400, 0x10500})
    ASSERT_EQ(s.ops.paged_write(image.data() + (a - 0x10000), kWriteFlash, 256, 256, a, 3), 256);
  std::vector<uint8_t> back(image.size());
  // The reads start at 0x10000, not where the writes ended, so they take one long address and then
  // run on through all twelve 128-byte loads; the range never written must read back as 0xFF.
  for (int a = 0; a < 0x600; a += 128) ASSERT_EQ(s.ops.paged_load(back.data() + a, kReadFlash, 128, 0x10000 + a), 128);
  EXPECT_EQ(back, image);
  const std::vector<std::string> requests = Requests();
  EXPECT_EQ(
      std::count_if(requests.begin(), requests.end(), [](const std::string& r) { return r.rfind("c0 09 ", 0) == 0; }),
      3)
      << "before the first write, after the gap, before the reads";
  s.ops.close(0);
}

TEST_F(UsbaspRequests, UnknownMemoryCodesAreRefusedWithoutATransfer) {
  Station s(0x8000);
  Enter(s, 2);
  uint8_t block[4] = {};
  // paged_load takes only read codes and paged_write only write codes; connect, disconnect or the
  // wrong direction are refused with 0 before any request is sent.
  EXPECT_EQ(s.ops.paged_load(block, kConnect, 4, 0), 0);
  EXPECT_EQ(s.ops.paged_load(block, kWriteFlash, 4, 0), 0);
  EXPECT_EQ(s.ops.paged_write(block, kDisconnect, 0, 4, 0, 3), 0);
  EXPECT_EQ(s.ops.paged_write(block, kReadFlash, 0, 4, 0, 3), 0);
  EXPECT_TRUE(Requests().empty());
  s.ops.close(0);
}

}  // namespace
}  // namespace quorvel::usbasp
