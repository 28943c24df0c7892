// The device watches: the simulated one tests plug by hand, the udev one as
// far as a machine without a programmer allows, and the reading of uevents.
#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

#include "sim/sim_device_watch.h"
#include "station/udev_device_watch.h"

namespace quorvel {
namespace {

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(SimulatedDeviceWatch, ABurstComesOutOnce) {
  sim::SimDeviceWatch watch;
  ASSERT_GE(watch.Fd(), 0);
  EXPECT_FALSE(Readable(watch.Fd()));
  EXPECT_TRUE(watch.Take().empty());

  // The programmer restarts into its boot loader: it leaves and the boot loader arrives.
  watch.Unplug(0x03EB, 0xC8B4, "usb:001:004");
  watch.Plug(0x046D, 0xC52B, "usb:001:005");  // a mouse: not watched
  watch.Plug(0x03EB, 0xC9B4, "usb:001:006");
  EXPECT_TRUE(Readable(watch.Fd()));
  const std::vector<DeviceEvent> events = watch.Take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].action, DeviceEvent::Action::Left);
  EXPECT_EQ(events[0].id, "usb:001:004");
  EXPECT_EQ(events[1].action, DeviceEvent::Action::Arrived);
  EXPECT_EQ(events[1].productId, 0xC9B4);
  EXPECT_FALSE(Readable(watch.Fd()));
  EXPECT_TRUE(watch.Take().empty());

  watch.Plug(0x16C0, 0x05DC, "usb:002:002");
  EXPECT_TRUE(Readable(watch.Fd()));
  EXPECT_EQ(watch.Take().size(), 1u);
}

TEST(UdevDeviceWatch, OpensWithAPollableDescriptor) {
  std::string error;
  auto watch = station::MakeUdevDeviceWatch(std::chrono::milliseconds(50), &error);
  if (!watch) GTEST_SKIP() << "no udev monitor here: " << error;
  ASSERT_GE(watch->Fd(), 0);
  pollfd p{watch->Fd(), POLLIN, 0};
  EXPECT_GE(::poll(&p, 1, 0), 0);
  EXPECT_TRUE(watch->Take().empty());  // no programmer comes and goes in a test
}

TEST(UdevDeviceWatch, UeventsOfProgrammersOnly) {
  struct Case {
    const char* action;
    const char* product;
    bool reported;
    DeviceEvent::Action as;
  };
  const Case cases[] = {
      {"add", "3eb/c8b4/100", true, DeviceEvent::Action::Arrived},
      {"remove", "3eb/c9b4/1", true, DeviceEvent::Action::Left},
      {"add", "16c0/5dc/104", true, DeviceEvent::Action::Arrived},
      {"add", "3eb/c7b4/0", true, DeviceEvent::Action::Arrived},
      {"bind", "3eb/c8b4/100", false, {}},
      {"add", "46d/c52b/1211", false, {}},
      {"add", "3eb", false, {}},
      {"add", "3eb/zz/1", false, {}},
      {"add", "", false, {}},
  };
  for (const Case& c : cases) {
    const auto event = station::ProgrammerEvent(c.action, c.product, "001", "007");
    ASSERT_EQ(event.has_value(), c.reported) << c.action << " " << c.product;
    if (!event) continue;
    EXPECT_EQ(event->action, c.as);
    EXPECT_EQ(event->id, "usb:001:007");
  }
  const auto event = station::ProgrammerEvent("add", "16c0/5dc/104", "", "");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->vendorId, 0x16C0);
  EXPECT_EQ(event->productId, 0x05DC);
  EXPECT_EQ(event->id, "");
}

}  // namespace
}  // namespace quorvel
