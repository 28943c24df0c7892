// The simulated HID backend: enumeration order, interfaces that cannot be
// opened or whose strings cannot be read, strings other than the device's
// own, handles that go stale when a device re-enumerates, and misuse.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "sim/hid_firmware.h"
#include "sim/hid_sim_backend.h"

namespace quorvel::sim {
namespace {

struct Seen {
  bool opened = false;
  uint16_t vid = 0, pid = 0;
  bool manufacturerRead = false, productRead = false;
  std::u16string manufacturer, product;
};

Seen Look(SimHidBackend& backend, const std::string& path) {
  Seen s;
  const auto h = backend.Open(path);
  s.opened = h != HidBackend::kInvalid;
  if (!s.opened) return s;
  EXPECT_TRUE(backend.GetAttributes(h, s.vid, s.pid));
  s.manufacturerRead = backend.GetManufacturer(h, s.manufacturer);
  s.productRead = backend.GetProduct(h, s.product);
  backend.Close(h);
  return s;
}

TEST(SimHidBackend, PresentsEachInterfaceAsConfigured) {
  VirtualClock clock;
  SimHidBackend backend;
  auto first = std::make_shared<HidProgrammerModel>(clock, HidProgrammerModel::Setup{});
  auto second = std::make_shared<HidProgrammerModel>(clock, HidProgrammerModel::Setup{});
  auto third = std::make_shared<HidProgrammerModel>(clock, HidProgrammerModel::Setup{});
  auto fourth = std::make_shared<HidProgrammerModel>(clock, HidProgrammerModel::Setup{});
  backend.AttachPassive("kbd", {0x046D, 0xC31C, u"Logi", u"Keyboard"});
  backend.Attach("held", first, {.failOpen = true});
  backend.Attach("nostr", second, {.failManufacturer = true});
  backend.Attach("other", third, {.manufacturer = u"m\u00f6rvant\u4e2d"});
  backend.Attach("good", fourth, {.failProduct = false});
  EXPECT_EQ(backend.EnumeratePaths(), (std::vector<std::string>{"kbd", "held", "nostr", "other", "good"}));

  struct Case {
    const char* path;
    bool opened, manufacturerRead, productRead;
    uint16_t pid;
    std::u16string manufacturer, product;
  };
  const Case cases[] = {
      {"kbd", true, true, true, 0xC31C, u"Logi", u"Keyboard"},
      {"held", false, false, false, 0, u"", u""},
      {"nostr", true, false, true, 0xC8B4, u"", u"VEVAVI"},
      {"other", true, true, true, 0xC8B4, u"m\u00f6rvant\u4e2d", u"VEVAVI"},
      {"good", true, true, true, 0xC8B4, u"morvantlabs", u"VEVAVI"},
      {"absent", false, false, false, 0, u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Seen s = Look(backend, c.path);
    EXPECT_EQ(s.opened, c.opened);
    EXPECT_EQ(s.manufacturerRead, c.manufacturerRead);
    EXPECT_EQ(s.productRead, c.productRead);
    EXPECT_EQ(s.pid, c.pid);
    EXPECT_EQ(s.manufacturer, c.manufacturer);
    EXPECT_EQ(s.product, c.product);
  }
  EXPECT_EQ(backend.OpenHandles(), 0u);
  EXPECT_TRUE(backend.Misuse().empty());
}

TEST(SimHidBackend, PassiveInterfacesTakeNoReports) {
  SimHidBackend backend;
  backend.AttachPassive("kbd", {0x03EB, 0xC8B4, u"morvantlabs", u"VEVAVI"});
  const auto h = backend.Open("kbd");
  uint8_t report[8] = {1, 0x0F};
  EXPECT_FALSE(backend.SetFeature(h, report, sizeof report));
  EXPECT_FALSE(backend.GetFeature(h, report, sizeof report));
  backend.Close(h);
}

TEST(SimHidBackend, HandlesGoStaleWhenTheDeviceReEnumerates) {
  VirtualClock clock;
  SimHidBackend backend;
  auto programmer = std::make_shared<HidProgrammerModel>(clock, HidProgrammerModel::Setup{});
  backend.Attach("p", programmer);
  const auto a = backend.Open("p");
  const auto b = backend.Open("p");
  ASSERT_NE(a, b);
  uint8_t restart[8] = {1, 0x0F, 0xAA};
  ASSERT_TRUE(backend.SetFeature(a, restart, sizeof restart));
  backend.Close(a);  // the restart takes effect
  uint16_t vid = 0, pid = 0;
  EXPECT_FALSE(backend.GetAttributes(b, vid, pid));
  std::u16string text;
  EXPECT_FALSE(backend.GetProduct(b, text));
  backend.Close(b);

  const auto c = backend.Open("p");
  ASSERT_TRUE(backend.GetAttributes(c, vid, pid));
  EXPECT_EQ(pid, 0xC9B4);
  backend.Close(c);
  EXPECT_TRUE(backend.Misuse().empty());
}

TEST(SimHidBackend, RecordsCallsOnHandlesThatAreNotOpen) {
  SimHidBackend backend;
  backend.AttachPassive("kbd", {1, 2, u"a", u"b"});
  const auto h = backend.Open("kbd");
  backend.Close(h);
  uint16_t vid = 0, pid = 0;
  EXPECT_FALSE(backend.GetAttributes(h, vid, pid));
  backend.Close(h);
  backend.Close(HidBackend::kInvalid);
  EXPECT_EQ(backend.Misuse().size(), 3u);
}

}  // namespace
}  // namespace quorvel::sim
