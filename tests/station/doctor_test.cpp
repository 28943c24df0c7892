// The programmer doctor on small fixture trees: a new user on a remote login
// with nothing set up, and the same machine once the package's rules, the
// seat and the groups are in place.
#include "station/doctor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/files/file_test_support.h"

namespace {

namespace fs = std::filesystem;
using quorvel::station::DoctorReport;
using quorvel::station::DoctorSection;
using quorvel::station::DoctorSetup;
using quorvel::station::RunDoctor;
using quorvel::test::TempDir;

class Tree {
 public:
  // Files are made by the test's user, who is not alice (uid 4242): what
  // alice may open follows from the modes alone.
  void Put(const std::string& path, const std::string& content, mode_t mode = 0644) {
    const fs::path full = dir_.Path() / path.substr(1);
    fs::create_directories(full.parent_path());
    std::ofstream(full) << content;
    ::chmod(full.c_str(), mode);
  }
  DoctorSetup Setup() const {
    DoctorSetup setup;
    setup.root = dir_.Path().string();
    setup.user = "alice";
    setup.shippedRules = "/usr/share/quorvel/70-quorvel.rules";
    return setup;
  }

 private:
  TempDir dir_;
};

// A machine with a USBasp and the HID programmer plugged in, serial ports, no
// parallel port driver; alice logged in over the network, in dialout only.
void NewUserMachine(Tree& t) {
  t.Put("/etc/passwd",
        "root:x:" + std::to_string(::getuid()) + ":0::/root:/bin/sh\nalice:x:4242:4242::/home/alice:/bin/bash\n");
  t.Put("/etc/group",
        "root:x:" + std::to_string(::getgid()) + ":\nlp:x:7:\ndialout:x:20:alice\nplugdev:x:46:\n" + "alice:x:4242:\n");
  t.Put("/sys/bus/usb/devices/1-1/idVendor", "16c0\n");
  t.Put("/sys/bus/usb/devices/1-1/idProduct", "05dc\n");
  t.Put("/sys/bus/usb/devices/1-1/busnum", "1\n");
  t.Put("/sys/bus/usb/devices/1-1/devnum", "4\n");
  t.Put("/sys/bus/usb/devices/usb1/idVendor", "1d6b\n");  // a hub: not ours
  t.Put("/sys/bus/usb/devices/usb1/idProduct", "0002\n");
  t.Put("/sys/bus/usb/devices/usb1/busnum", "1\n");
  t.Put("/sys/bus/usb/devices/usb1/devnum", "1\n");
  t.Put("/dev/bus/usb/001/004", "", 0664);
  t.Put("/sys/class/hidraw/hidraw0/device/uevent", "DRIVER=hid-generic\nHID_ID=0003:000003EB:0000C8B4\n");
  t.Put("/dev/hidraw0", "", 0600);
  t.Put("/dev/ttyS0", "", 0660);
  // Another program's rules name the USBasp; nothing names the HID programmer.
  t.Put("/lib/udev/rules.d/60-other.rules",
        "# 03eb c8b4 in a comment does not count\n"
        "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"16c0\", ATTR{idProduct}==\"05dc\", TAG+=\"uaccess\"\n");
  t.Put("/run/systemd/sessions/7", "UID=4242\nUSER=alice\nACTIVE=1\nREMOTE=1\nSEAT=\n");
  t.Put("/usr/lib/x86_64-linux-gnu/libusb-0.1.so.4", "");
}

const DoctorSection& Section(const DoctorReport& report, const std::string& start) {
  for (const DoctorSection& s : report.sections)
    if (s.title.rfind(start, 0) == 0) return s;
  static const DoctorSection none;
  ADD_FAILURE() << "no section " << start << " in\n" << report.Text();
  return none;
}

bool Has(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

TEST(Doctor, NamesWhatANewUserNeedsAndTheFixes) {
  Tree t;
  NewUserMachine(t);
  const DoctorReport report = RunDoctor(t.Setup());
  const std::string text = report.Text();
  EXPECT_TRUE(report.AnyProblem());

  const DoctorSection& hid = Section(report, "HID programmer");
  EXPECT_TRUE(Has(hid.problems, "no udev rule gives access to 03eb:c8b4")) << text;
  EXPECT_TRUE(Has(hid.problems, "alice may not open /dev/hidraw0 (root:root 0600)")) << text;
  ASSERT_EQ(hid.fixes.size(), 2u) << text;
  EXPECT_EQ(hid.fixes[0], "sudo install -m 644 /usr/share/quorvel/70-quorvel.rules /etc/udev/rules.d/70-quorvel.rules");
  EXPECT_EQ(hid.fixes[1], "sudo udevadm control --reload-rules && sudo udevadm trigger");

  // The USBasp's rule exists but serves the seat only; alice is remote.
  const DoctorSection& usbasp = Section(report, "USBasp programmer");
  EXPECT_TRUE(Has(usbasp.seen, "udev rules: /lib/udev/rules.d/60-other.rules")) << text;
  EXPECT_TRUE(Has(usbasp.seen, "16c0:05dc USBasp at /dev/bus/usb/001/004 (root:root 0664)")) << text;
  EXPECT_TRUE(Has(usbasp.problems, "no udev rule gives access to 03eb:c7b4")) << text;
  EXPECT_TRUE(Has(usbasp.problems, "alice may not open /dev/bus/usb/001/004")) << text;
  EXPECT_TRUE(Has(usbasp.seen, "libusb 0.1: installed")) << text;

  const DoctorSection& lpt = Section(report, "Parallel cable");
  EXPECT_TRUE(Has(lpt.problems, "the ppdev module")) << text;
  EXPECT_TRUE(Has(lpt.fixes, "sudo modprobe ppdev")) << text;
  EXPECT_TRUE(Has(lpt.problems, "alice is not in the group lp")) << text;
  EXPECT_TRUE(Has(lpt.fixes, "sudo usermod -aG lp alice")) << text;

  const DoctorSection& serial = Section(report, "Serial cable");
  EXPECT_TRUE(serial.problems.empty()) << text;
  EXPECT_TRUE(Has(serial.seen, "/dev/ttyS0 (root:root 0660)")) << text;
  EXPECT_TRUE(Has(serial.seen, "alice is in the group dialout")) << text;
}

TEST(Doctor, RemoteUserWithRulesInstalledGetsTheGroupRule) {
  Tree t;
  NewUserMachine(t);
  std::ifstream shipped(QUORVEL_SOURCE_DIR "/packaging/70-quorvel.rules");
  t.Put("/etc/udev/rules.d/70-quorvel.rules", std::string(std::istreambuf_iterator<char>(shipped), {}));
  const DoctorReport report = RunDoctor(t.Setup());
  const DoctorSection& usbasp = Section(report, "USBasp programmer");
  EXPECT_TRUE(Has(usbasp.problems, "the rules give access to the user at the seat only")) << report.Text();
  EXPECT_TRUE(Has(usbasp.fixes, "GROUP=\"plugdev\"")) << report.Text();
  EXPECT_TRUE(Has(usbasp.fixes, "sudo usermod -aG plugdev alice")) << report.Text();
}

TEST(Doctor, NothingInTheWayOnceSetUp) {
  Tree t;
  NewUserMachine(t);
  std::ifstream shipped(QUORVEL_SOURCE_DIR "/packaging/70-quorvel.rules");
  t.Put("/etc/udev/rules.d/70-quorvel.rules", std::string(std::istreambuf_iterator<char>(shipped), {}));
  t.Put("/run/systemd/sessions/7", "UID=4242\nUSER=alice\nACTIVE=1\nREMOTE=0\nSEAT=seat0\n");
  // What udev does for the user at the seat, shown here by the modes.
  t.Put("/dev/hidraw0", "", 0666);
  t.Put("/dev/bus/usb/001/004", "", 0666);
  t.Put("/proc/modules", "ppdev 24576 0 - Live 0x0000000000000000\nparport 69632 1 ppdev\n");
  t.Put("/etc/group", "root:x:" + std::to_string(::getgid()) + ":\nlp:x:7:alice\ndialout:x:20:alice\n");
  const DoctorReport report = RunDoctor(t.Setup());
  EXPECT_FALSE(report.AnyProblem()) << report.Text();
  EXPECT_TRUE(Has(Section(report, "The user").seen, "session 7 is active at seat0")) << report.Text();
  EXPECT_TRUE(Has(Section(report, "HID programmer").seen, "udev rules: /etc/udev/rules.d/70-quorvel.rules"));
}

}  // namespace
