/*
 * Checks how the libusb 0.1 path is chosen and that an unusable library (a missing file, or one
 * without the 0.1 API) leaves every binding call failing and the USBasp driver set finding
 * nothing. ResolveLibusbPath prefers the command-line path, then the environment value, then the
 * system library name. LibusbBinding fixes its path when constructed and reports through Available
 * whether the load worked.
 */
#include "programmers/usbasp/libusb_binding.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "core/driver_table.h"
#include "programmers/usbasp/usbasp_driver.h"

namespace quorvel::usbasp {
namespace {

TEST(LibusbPath, CommandLineBeforeEnvironmentBeforeSystem) {
  EXPECT_EQ(ResolveLibusbPath("/opt/a/libusb-0.1.so.4", "/env/libusb.so"), "/opt/a/libusb-0.1.so.4");
  EXPECT_EQ(ResolveLibusbPath("", "/env/libusb.so"), "/env/libusb.so");
  EXPECT_EQ(ResolveLibusbPath("", ""), "libusb-0.1.so.4");
  // A null environment value, as getenv gives for an unset variable, falls back just like an empty
  // one.
  EXPECT_EQ(ResolveLibusbPath("", nullptr), "libusb-0.1.so.4");
}

// Every call fails quietly and nothing is found when the library cannot be
// used: a missing file, or a library without the 0.1 API.
class UnusableLibrary : public testing::TestWithParam<const char*> {};

TEST_P(UnusableLibrary, EveryCallFails) {
  LibusbBinding usb(GetParam());
  EXPECT_FALSE(usb.Available());
  usb.Init();
  EXPECT_LT(usb.FindBusses(), 0);
  EXPECT_LT(usb.FindDevices(), 0);
  EXPECT_EQ(usb.GetBusses(), nullptr);
  struct usb_device device {};
  EXPECT_EQ(usb.Open(&device), nullptr);
  char buffer[4];
  EXPECT_LT(usb.ControlMsg(nullptr, 0xC0, 1, 0, 0, buffer, 4, 1000), 0);
  EXPECT_FALSE(usb.Available()) << "a failed load is not retried into success";
}

TEST_P(UnusableLibrary, DriverSetFindsNothingAndRefusesEveryRequest) {
  auto driver = std::make_shared<UsbaspDriver>(GetParam(), [] { return 0x40000; });
  ProgrammerOps ops;
  InstallUsbaspDriver(ops, driver);
  // Open finds no device and gives -1; initialize and every block or instruction call after it
  // give 0 done.
  EXPECT_EQ(ops.open(), -1);
  EXPECT_EQ(ops.initialize(0), 0);
  uint8_t buffer[256] = {};
  EXPECT_EQ(ops.paged_load(buffer, kReadFlash, 128, 0), 0);
  EXPECT_EQ(ops.paged_write(buffer, kWriteFlash, 256, 256, 0, 3), 0);
  const uint8_t instruction[4] = {0x30, 0, 0, 0};
  uint8_t reply[4] = {};
  EXPECT_EQ(ops.cmd(instruction, reply), 0);
  ops.close(0);
  ops.finish_image();
  // Kind is still -1 after close and finish_image, the value of the failed open.
  EXPECT_EQ(driver->Kind(), -1);
}

INSTANTIATE_TEST_SUITE_P(Missing, UnusableLibrary, testing::Values("/nonexistent/libusb-0.1.so.4", "libm.so.6"),
                         [](const testing::TestParamInfo<const char*>& info) {  // the path, letters and digits
                           // Letters and digits are kept, and each run of other characters becomes
                           // one underscore, never a leading one: "/nonexistent/libusb-0.1.so.4"
                           // gives "nonexistent_libusb_0_1_so_4".
                           std::string name;
                           for (const char* c = info.param; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             else if (!name.empty() && name.back() != '_') name += '_';
                           return name;
                         });

TEST(LibusbBinding, SystemLibraryProvidesTheWholeApi) {
  LibusbBinding usb("");  // the system's libusb-0.1.so.4, a dependency of the build
  // An empty path lets QUORVEL_LIBUSB choose the library, so with it set this check says nothing
  // about the system library.
  if (std::getenv("QUORVEL_LIBUSB") != nullptr) GTEST_SKIP() << "QUORVEL_LIBUSB names another library";
  EXPECT_TRUE(usb.Available());
}

TEST(LibusbBinding, EnvironmentNamesTheLibraryWhenNothingIsConfigured) {
  setenv("QUORVEL_LIBUSB", "/nonexistent/from-env.so", 1);
  LibusbBinding fromEnv;
  LibusbBinding configured("/nonexistent/configured.so");
  // Removed right after construction, and both paths were fixed then, so the checks still hold and
  // later tests do not see the variable.
  unsetenv("QUORVEL_LIBUSB");
  EXPECT_EQ(fromEnv.Path(), "/nonexistent/from-env.so");
  EXPECT_EQ(configured.Path(), "/nonexistent/configured.so");
  EXPECT_FALSE(fromEnv.Available());
}

}  // namespace
}  // namespace quorvel::usbasp
