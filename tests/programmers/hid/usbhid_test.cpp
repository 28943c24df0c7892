#include "programmers/hid/usbhid.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace quorvel::hid {
namespace {

// Interfaces with fixed identities; records what the search opens and closes.
class ListedHid final : public HidBackend {
 public:
  struct Device {
    uint16_t vid = 0x03EB, pid = 0xC8B4;
    std::u16string manufacturer = u"morvantlabs", product = u"VEVAVI";
    bool failOpen = false, failManufacturer = false;
  };
  std::vector<Device> devices;
  std::vector<int> opened, closed;
  int reports = 0;

  std::vector<std::string> EnumeratePaths() override {
    std::vector<std::string> p;
    for (size_t i = 0; i < devices.size(); ++i) p.push_back(std::to_string(i));
    return p;
  }
  Handle Open(const std::string& path) override {
    const int i = std::stoi(path);
    if (devices[i].failOpen) return kInvalid;
    opened.push_back(i);
    return i;
  }
  bool GetAttributes(Handle h, uint16_t& v, uint16_t& p) override {
    v = devices[h].vid, p = devices[h].pid;
    return true;
  }
  bool GetManufacturer(Handle h, std::u16string& t) override {
    t = devices[h].manufacturer;
    return !devices[h].failManufacturer;
  }
  bool GetProduct(Handle h, std::u16string& t) override {
    t = devices[h].product;
    return true;
  }
  bool SetFeature(Handle, const uint8_t*, size_t) override { return ++reports, true; }
  bool GetFeature(Handle, uint8_t*, size_t) override { return ++reports, true; }
  void Close(Handle h) override { closed.push_back(h); }
};

int32_t Find(CUsbhid& hid) { return hid.FindDevice(0x03EB, "morvantlabs", 0xC8B4, "VEVAVI"); }

TEST(CUsbhid, FirstMatchingInterfaceWins) {
  ListedHid backend;
  backend.devices = {{.vid = 0x046D, .pid = 1}, {}, {}};
  CUsbhid hid(backend);
  EXPECT_EQ(Find(hid), kFound);
  EXPECT_TRUE(hid.IsOpen());
  EXPECT_EQ(backend.opened, (std::vector<int>{0, 1}));  // the second programmer is never opened
  EXPECT_EQ(backend.closed, (std::vector<int>{0}));
  hid.Close();
  hid.Close();
  EXPECT_EQ(backend.closed, (std::vector<int>{0, 1}));
}

TEST(CUsbhid, StatusOfTheLastCandidate) {
  struct Case {
    const char* name;
    std::vector<ListedHid::Device> devices;
    int32_t status;
  } cases[] = {
      {"nothing", {}, kNoMatch},
      {"other vendor", {{.vid = 1}}, kNoMatch},
      {"held by another program", {{.failOpen = true}}, kCannotOpen},
      {"other manufacturer", {{.manufacturer = u"someone"}}, kNoMatch},
      {"string read fails", {{.failManufacturer = true}}, kStringFailed},
      {"non-Latin-1 manufacturer", {{.manufacturer = u"morvant\u5B9Eabs"}}, kNoMatch},
      {"unopenable one passed over", {{.failOpen = true}, {}}, kFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListedHid backend;
    backend.devices = c.devices;
    CUsbhid hid(backend);
    EXPECT_EQ(Find(hid), c.status);
    EXPECT_EQ(hid.IsOpen(), c.status == kFound);
    // Everything opened and not kept is closed again.
    EXPECT_EQ(backend.opened.size() - backend.closed.size(), c.status == kFound ? 1u : 0u);
    hid.Close();
  }
}

TEST(CUsbhid, ReportsOnAClosedDeviceDoNotReachTheSystem) {
  ListedHid backend;
  CUsbhid hid(backend);
  uint8_t buffer[8] = {1};
  size_t length = 8;
  EXPECT_EQ(hid.WriteReport(kFeatureReport, buffer, 8), kReportFailed);
  EXPECT_EQ(hid.ReadReport(kFeatureReport, buffer, length), kReportFailed);
  EXPECT_EQ(backend.reports, 0);
}

}  // namespace
}  // namespace quorvel::hid
