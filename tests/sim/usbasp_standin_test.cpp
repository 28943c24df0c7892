// The stand-in libusb 0.1 library, linked as a client links the real one:
// enumeration, string descriptors, vendor requests, state across opens.
#include <usb.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const kVariables[] = {"QUORVEL_SIM_CHIP",      "QUORVEL_SIM_STATE",   "QUORVEL_SIM_LOG",
                                  "QUORVEL_SIM_FAULT",     "QUORVEL_SIM_PRODUCT", "QUORVEL_SIM_DEVICES",
                                  "QUORVEL_SIM_LATENCY_US"};

class StandIn : public ::testing::Test {
 protected:
  // The chip data is taken from the source tree, and each test gets its own scratch directory for
  // state and log files.
  void SetUp() override {
    for (const char* name : kVariables) unsetenv(name);
    setenv("QUORVEL_DATA", QUORVEL_SOURCE_DIR "/data", 1);
    // The process id and the test name keep runs apart. For example, pid 1234 running
    // EmptySocketAndInjectedFaults uses quorvel-standin-1234-EmptySocketAndInjectedFaults under
    // the system temp directory.
    dir_ = fs::temp_directory_path() / ("quorvel-standin-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    for (const char* name : kVariables) unsetenv(name);
    fs::remove_all(dir_);
  }

  // Runs the full libusb 0.1 discovery sequence and flattens the result, bus by bus and then
  // device by device. The pointers stay owned by the library, and the order of the vector is the
  // order the tests index into.
  static std::vector<struct usb_device*> Scan() {
    usb_init();
    usb_find_busses();
    usb_find_devices();
    std::vector<struct usb_device*> all;
    for (struct usb_bus* bus = usb_get_busses(); bus; bus = bus->next)
      for (struct usb_device* dev = bus->devices; dev; dev = dev->next) all.push_back(dev);
    return all;
  }

  // Gives the string text, or "error " followed by the negative return code, so that failures can
  // be compared as text. The nostrings device, for example, yields "error " plus -EPIPE. Exactly n
  // bytes are copied, so no terminator is relied on.
  static std::string Simple(usb_dev_handle* h, int index) {
    char text[256];
    const int n = usb_get_string_simple(h, index, text, sizeof text);
    return n < 0 ? "error " + std::to_string(n) : std::string(text, static_cast<size_t>(n));
  }

  // A vendor IN request with four setup bytes, as the USBasp hosts send them.
  static std::vector<uint8_t> In(usb_dev_handle* h, int request, int value = 0, int index = 0, int size = 4) {
    std::vector<char> buffer(static_cast<size_t>(size));
    // 0xC0 is a device-to-host vendor request addressed to the device; the timeout is 5000 ms.
    const int n = usb_control_msg(h, 0xC0, request, value, index, buffer.data(), size, 5000);
    // A failure becomes 0xEE followed by the positive errno. A timeout, for example, gives {0xEE,
    // ETIMEDOUT}, which is what EmptySocketAndInjectedFaults expects.
    if (n < 0) return {0xEE, static_cast<uint8_t>(-n)};
    // Only the n bytes that were returned are kept, so a successful reply with no data compares
    // equal to an empty vector.
    return {buffer.begin(), buffer.begin() + n};
  }

  // The scratch directory for this test, removed with its contents in TearDown.
  fs::path dir_;
};

TEST_F(StandIn, DefaultIsOneGenuineUsbaspOnOneBus) {
  const auto devices = Scan();
  ASSERT_EQ(devices.size(), 1u);
  // usb_busses is the library's exported list head, and it must match what usb_get_busses returns.
  EXPECT_EQ(usb_busses, usb_get_busses());  // the exported variable follows the scan
  EXPECT_STREQ(usb_busses->dirname, "001");
  EXPECT_EQ(usb_busses->next, nullptr);
  const auto& desc = devices[0]->descriptor;
  EXPECT_EQ(desc.idVendor, 0x16C0);
  EXPECT_EQ(desc.idProduct, 0x05DC);
  usb_dev_handle* h = usb_open(devices[0]);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(usb_device(h), devices[0]);
  EXPECT_EQ(Simple(h, desc.iManufacturer), "www.fischl.de");
  EXPECT_EQ(Simple(h, desc.iProduct), "USBasp");
  EXPECT_EQ(usb_close(h), 0);
  // A rescan with nothing changed reports nothing new and keeps the list.
  usb_init();
  // A zero from these calls means no bus or device was added or removed since the previous scan.
  EXPECT_EQ(usb_find_busses(), 0);
  EXPECT_EQ(usb_find_devices(), 0);
  // The same pointers come back, so handles and descriptors taken earlier in the test still refer
  // to the listed device.
  EXPECT_EQ(Scan(), devices);
}

TEST_F(StandIn, ProductVariablePresentsTheMakersFlavour) {
  setenv("QUORVEL_SIM_PRODUCT", "RUDura", 1);
  const auto devices = Scan();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]->descriptor.idVendor, 0x03EB);
  EXPECT_EQ(devices[0]->descriptor.idProduct, 0xC7B4);
  usb_dev_handle* h = usb_open(devices[0]);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Simple(h, devices[0]->descriptor.iManufacturer), "morvantlabs");
  EXPECT_EQ(Simple(h, devices[0]->descriptor.iProduct), "RUDura");
  // An empty vector is a successful transfer with no data, not an error, which In would have
  // reported as {0xEE, errno}.
  EXPECT_EQ(In(h, 127), std::vector<uint8_t>{});  // the maker's firmware has no capabilities request
  usb_close(h);
}

TEST_F(StandIn, DeviceListSetsBusOrderIdentitiesAndStrings) {
  // Entries are separated by ';'. Each holds bus, vendor id, product id, manufacturer and product,
  // with an optional flag as sixth field. The non-ASCII bytes in the third entry are UTF-8.
  setenv("QUORVEL_SIM_DEVICES",
         "3,16c0,05dc,www.fischl.de,USBaspX;1,03eb,c7b4,morvantlabs,ROVerev;3,16c0,05dc,w\xC3\x9C"
         "w,USBasp\xE2\x82\xAC",
         1);
  const auto devices = Scan();
  ASSERT_EQ(devices.size(), 3u);
  ASSERT_NE(usb_busses, nullptr);
  // Bus 003 holds the first and third entries and bus 001 holds the second. Scan therefore returns
  // the first entry, the third entry, then the second, which is why case 1 below is the third
  // entry.
  EXPECT_STREQ(usb_busses->dirname, "003");  // buses in the order of their first device
  ASSERT_NE(usb_busses->next, nullptr);
  EXPECT_STREQ(usb_busses->next->dirname, "001");
  EXPECT_EQ(usb_busses->next->devices, devices[2]);
  // On bus 003, the two devices are numbered 002 and 003 in the order they appear in the list.
  EXPECT_STREQ(devices[0]->filename, "002");
  EXPECT_STREQ(devices[1]->filename, "003");
  EXPECT_EQ(devices[1]->bus, usb_busses);

  struct Case {
    size_t device;
    std::string manufacturer, product;
  };
  const Case cases[] = {
      {0, "www.fischl.de", "USBaspX"},  // a product that only begins with an accepted one
      {1, "w\xDCw", "USBasp?"},         // U+00DC stays one Latin-1 byte, U+20AC becomes '?'
      {2, "morvantlabs", "ROVerev"},
  };
  for (const auto& c : cases) {
    usb_dev_handle* h = usb_open(devices[c.device]);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Simple(h, 1), c.manufacturer);
    EXPECT_EQ(Simple(h, 2), c.product);
    usb_close(h);
  }

  // The raw descriptor is UTF-16LE with its length in byte 0, as a host reading it itself sees it.
  usb_dev_handle* h = usb_open(devices[1]);
  char raw[256];
  const int n = usb_get_string(h, 2, 0x0409, raw, sizeof raw);
  ASSERT_EQ(n, 16);
  EXPECT_EQ(static_cast<uint8_t>(raw[0]), 16);
  EXPECT_EQ(raw[1], USB_DT_STRING);
  EXPECT_EQ(raw[2], 'U');
  EXPECT_EQ(raw[3], 0);
  EXPECT_EQ(static_cast<uint8_t>(raw[14]), 0xAC);
  EXPECT_EQ(static_cast<uint8_t>(raw[15]), 0x20);
  // The same through a plain control transfer, cut to the caller's buffer.
  EXPECT_EQ(usb_control_msg(h, 0x80, 6, (3 << 8) | 2, 0x0409, raw, 5, 1000), 5);
  usb_close(h);
}

TEST_F(StandIn, DevicesThatCannotBeOpenedOrRead) {
  // The noopen flag makes usb_open fail. The nostrings flag lets the device open, but its string
  // reads fail.
  setenv("QUORVEL_SIM_DEVICES", "1,16c0,05dc,www.fischl.de,USBasp,noopen;1,16c0,05dc,www.fischl.de,USBasp,nostrings",
         1);
  const auto devices = Scan();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(usb_open(devices[0]), nullptr);
  EXPECT_NE(std::string(usb_strerror()).find("Permission denied"), std::string::npos);
  usb_dev_handle* h = usb_open(devices[1]);
  ASSERT_NE(h, nullptr);
  // The string read reports -EPIPE, the code a stalled control request gives.
  EXPECT_EQ(Simple(h, 2), "error " + std::to_string(-EPIPE));
  usb_close(h);
}

TEST_F(StandIn, MalformedSettingsPresentNoDevice) {
  // Each case is run with only its own bad setting present. The third case is a fault value that
  // is not understood.
  for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
           {"QUORVEL_SIM_DEVICES", "1,16c0,05dc,only-four-fields"},
           {"QUORVEL_SIM_DEVICES", "1,16c0,05dc,www.fischl.de,USBasp,sideways"},
           {"QUORVEL_SIM_FAULT", "sometimes"}}) {
    SCOPED_TRACE(value);
    for (const char* n : kVariables) unsetenv(n);
    setenv(name, value, 1);
    testing::internal::CaptureStderr();
    // One bad setting withdraws every device, not just the faulty entry, and the reason is written
    // to stderr.
    EXPECT_TRUE(Scan().empty());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no device is presented"), std::string::npos);
    EXPECT_EQ(usb_busses, nullptr);
  }
}

// Each of these calls returns a negative value. The stderr text and usb_strerror name the call
// that was refused.
TEST_F(StandIn, CallsAUsbaspNeverMakesFailLoudly) {
  const auto devices = Scan();
  usb_dev_handle* h = usb_open(devices.at(0));
  ASSERT_NE(h, nullptr);
  char buffer[8] = {};
  testing::internal::CaptureStderr();
  EXPECT_LT(usb_set_configuration(h, 1), 0);
  EXPECT_LT(usb_claim_interface(h, 0), 0);
  EXPECT_LT(usb_release_interface(h, 0), 0);
  EXPECT_LT(usb_reset(h), 0);
  EXPECT_LT(usb_bulk_write(h, 1, buffer, 8, 100), 0);
  EXPECT_LT(usb_bulk_read(h, 0x81, buffer, 8, 100), 0);
  EXPECT_LT(usb_interrupt_write(h, 1, buffer, 8, 100), 0);
  EXPECT_LT(usb_interrupt_read(h, 0x81, buffer, 8, 100), 0);
  EXPECT_LT(usb_detach_kernel_driver_np(h, 0), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("usb_bulk_write: not supported"), std::string::npos);
  EXPECT_NE(std::string(usb_strerror()).find("usb_detach_kernel_driver_np"), std::string::npos);
  usb_close(h);
  EXPECT_LT(usb_control_msg(h, 0xC0, 1, 0, 0, buffer, 4, 100), 0);  // closed handle
}

TEST_F(StandIn, VendorRequestsReachTheChipAndItsStateOutlivesTheHandle) {
  setenv("QUORVEL_SIM_CHIP", "ATmega328P", 1);
  setenv("QUORVEL_SIM_STATE", (dir_ / "m328p.state").c_str(), 1);
  setenv("QUORVEL_SIM_LOG", (dir_ / "transfers.log").c_str(), 1);
  {
    auto devices = Scan();
    usb_dev_handle* h = usb_open(devices.at(0));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(In(h, 1), std::vector<uint8_t>{});                                          // connect
    ASSERT_EQ(In(h, 5), std::vector<uint8_t>{0});                                         // programming enabled
    // Request 3 carries four programming bytes in value and index and returns the four bytes
    // clocked back.
    EXPECT_EQ(In(h, 3, 0x0030, 0x0000), (std::vector<uint8_t>{0x00, 0x30, 0x00, 0x1E}));  // signature byte 0
    char data[2] = {0x12, 0x34};
    // 0x40 is host-to-device vendor; the two data bytes travel in the data stage.
    ASSERT_EQ(usb_control_msg(h, 0x40, 8, 0x0010, 0x0304, data, 2, 5000), 2);  // EEPROM 0x10, 0x11
    In(h, 2);
    EXPECT_EQ(usb_close(h), 0);  // saves the chip
  }
  ASSERT_TRUE(fs::exists(dir_ / "m328p.state"));
  std::string log;
  {
    std::FILE* f = std::fopen((dir_ / "transfers.log").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[512];
    while (std::fgets(line, sizeof line, f)) log += line;
    std::fclose(f);
  }
  // Each log line shows request type, request, value and index in hex, the length asked for, and
  // then the reply bytes, or "(none)" when there were none.
  EXPECT_NE(log.find("usb ctrl c0 01 0000 0000 len 4 -> (none)"), std::string::npos) << log;
  EXPECT_NE(log.find("usb ctrl c0 05 0000 0000 len 4 -> 00"), std::string::npos) << log;

  // Another program run: a fresh chip loaded from the state file.
  setenv("QUORVEL_SIM_LOG", (dir_ / "second.log").c_str(), 1);
  // A new scan reads the environment again. Only the log path changes, so the chip is rebuilt from
  // the state file saved by the close above.
  auto devices = Scan();
  usb_dev_handle* h = usb_open(devices.at(0));
  ASSERT_NE(h, nullptr);
  In(h, 1);
  ASSERT_EQ(In(h, 5), std::vector<uint8_t>{0});
  // This four-byte read starts at 0x0F. Addresses 0x0F and 0x12 were never written and read 0xFF,
  // while 0x10 and 0x11 return the saved 0x12 and 0x34.
  EXPECT_EQ(In(h, 7, 0x000F, 0, 4), (std::vector<uint8_t>{0xFF, 0x12, 0x34, 0xFF}));
  usb_close(h);
}

TEST_F(StandIn, TheMakersImageStoreIsKeptBesideTheStateFile) {
  setenv("QUORVEL_SIM_PRODUCT", "ROVerev", 1);
  setenv("QUORVEL_SIM_CHIP", "none", 1);
  setenv("QUORVEL_SIM_STATE", (dir_ / "socket.state").c_str(), 1);
  {
    auto devices = Scan();
    usb_dev_handle* h = usb_open(devices.at(0));
    ASSERT_NE(h, nullptr);
    char block[128];
    for (int i = 0; i < 128; ++i) block[i] = static_cast<char>(i);
    // The block holds the bytes 0 to 127 in order and is sent with request 10 to address 0x80.
    ASSERT_EQ(usb_control_msg(h, 0x40, 10, 0x0080, 0x0380, block, 128, 5000), 128);  // image block at 0x80
    In(h, 2, 1);                                                                     // end of the image transfer
    EXPECT_EQ(usb_close(h), 0);
  }
  // The image store is named after the state path with ".usbasp-image" appended and is 65536 bytes
  // long.
  EXPECT_EQ(fs::file_size(dir_ / "socket.state.usbasp-image"), 65536u);
  setenv("QUORVEL_SIM_LOG", (dir_ / "second.log").c_str(), 1);  // another run
  auto devices = Scan();
  usb_dev_handle* h = usb_open(devices.at(0));
  // This read covers 0x7E to 0x81. The two bytes before the block read 0xFF, and the next two are
  // its first bytes, 0x00 and 0x01, kept across the run.
  EXPECT_EQ(In(h, 9, 0x007E, 0, 4), (std::vector<uint8_t>{0xFF, 0xFF, 0x00, 0x01}));
  usb_close(h);
}

TEST_F(StandIn, OnlyTheMakersFirmwareEntersAnAt89sPart) {
  setenv("QUORVEL_SIM_CHIP", "AT89S52", 1);
  struct Case {
    const char* product;
    uint8_t enableResult;
  };
  // As with request 5 elsewhere, 0 means programming mode was entered and 1 means it was not.
  for (const Case& c : {Case{"RUDura", 0}, Case{"USBasp", 1}}) {
    SCOPED_TRACE(c.product);
    setenv("QUORVEL_SIM_PRODUCT", c.product, 1);
    auto devices = Scan();
    usb_dev_handle* h = usb_open(devices.at(0));
    ASSERT_NE(h, nullptr);
    In(h, 1, 0x0104);  // attempt 4, chip class 1 (AT89S), no clock
    EXPECT_EQ(In(h, 5), std::vector<uint8_t>{c.enableResult});
    usb_close(h);
  }
}

TEST_F(StandIn, EmptySocketAndInjectedFaults) {
  setenv("QUORVEL_SIM_CHIP", "none", 1);
  // "transfer:2" makes only the second vendor request fail. The In(h, 1) below is the first, and
  // the third request succeeds again.
  setenv("QUORVEL_SIM_FAULT", "transfer:2", 1);
  auto devices = Scan();
  usb_dev_handle* h = usb_open(devices.at(0));
  ASSERT_NE(h, nullptr);
  In(h, 1);
  EXPECT_EQ(In(h, 5), (std::vector<uint8_t>{0xEE, ETIMEDOUT}));  // the second vendor request fails
  EXPECT_NE(std::string(usb_strerror()).find("timed out"), std::string::npos);
  EXPECT_EQ(In(h, 5), std::vector<uint8_t>{1});  // nothing answers in an empty socket
  usb_close(h);
}

// The chip name is checked only at connect, so the device is still listed and its strings can be
// read.
TEST_F(StandIn, AnUnknownChipIsReportedWhenTheFirmwareFirstNeedsIt) {
  setenv("QUORVEL_SIM_CHIP", "ATmega9999", 1);
  auto devices = Scan();
  usb_dev_handle* h = usb_open(devices.at(0));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Simple(h, 2), "USBasp");  // the programmer itself is there
  testing::internal::CaptureStderr();
  EXPECT_EQ(In(h, 1), (std::vector<uint8_t>{0xEE, EIO}));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ATmega9999"), std::string::npos);
  usb_close(h);
}

TEST_F(StandIn, ARefusedStateFilePresentsNoDeviceAndAFailedSaveFailsTheClose) {
  const fs::path state = dir_ / "chip.state";
  setenv("QUORVEL_SIM_CHIP", "ATmega328P", 1);
  setenv("QUORVEL_SIM_STATE", state.c_str(), 1);
  {
    usb_dev_handle* h = usb_open(Scan().at(0));
    ASSERT_NE(h, nullptr);
    In(h, 1);
    EXPECT_EQ(usb_close(h), 0);
  }
  // Reads the state file byte by byte; a missing file gives an empty string.
  auto contents = [&] {
    std::string text;
    if (std::FILE* f = std::fopen(state.c_str(), "rb")) {
      for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
      std::fclose(f);
    }
    return text;
  };
  const std::string kept = contents();
  ASSERT_FALSE(kept.empty());
  setenv("QUORVEL_SIM_CHIP", "ATmega2560", 1);
  testing::internal::CaptureStderr();
  // A state file saved for another chip withdraws the device at scan time and is not overwritten.
  EXPECT_TRUE(Scan().empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "quorvel libusb stand-in: state file " + state.string() +
                ": written for 'ATmega328P', not for ATmega2560 (refused, left as it is); no device is presented\n");
  EXPECT_TRUE(contents() == kept) << "the file is left as it was";

  setenv("QUORVEL_SIM_CHIP", "ATmega328P", 1);
  // The directory exists when the device is scanned and opened, and is removed before the close,
  // so only the save at close can fail.
  setenv("QUORVEL_SIM_STATE", (dir_ / "gone" / "chip.state").c_str(), 1);
  fs::create_directory(dir_ / "gone");
  usb_dev_handle* h = usb_open(Scan().at(0));
  ASSERT_NE(h, nullptr);
  In(h, 1);
  fs::remove_all(dir_ / "gone");
  testing::internal::CaptureStderr();
  EXPECT_EQ(usb_close(h), -EIO);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("gone/chip.state cannot be written"), std::string::npos);
}

}  // namespace
