// The hidapi backend over a stand-in hidapi (hidraw flavour) that behaves as
// hidraw does with the maker's programmer: feature reports go out as the
// buffer holds them, and a feature report comes back as the device sent it,
// from byte 0 on — the programmer puts its data there, no report id first.
#include "programmers/hid/hidapi_backend.h"

#include <gtest/gtest.h>
#include <hidapi.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

struct hid_device_ {
  std::string path;
};

namespace {

struct FakeDevice {
  unsigned short vid = 0x03EB, pid = 0xC8B4;
  std::wstring manufacturer = L"morvantlabs", product = L"VEVAVI";
  bool refuseOpen = false;
  std::vector<uint8_t> reply;  // what the device sends for a feature get
};

std::map<std::string, FakeDevice> devices;
std::vector<std::vector<uint8_t>> sent;  // feature reports set, as handed over
std::vector<size_t> asked;               // lengths of the feature gets
int openDevices = 0;
int inits = 0, exits = 0;
bool initialised = false;  // between hid_init and hid_exit, as hidapi keeps it

FakeDevice* Of(hid_device* d) {
  auto it = devices.find(d->path);
  return it == devices.end() ? nullptr : &it->second;
}

}  // namespace

extern "C" {
int hid_init(void) {
  ++inits;
  initialised = true;
  return 0;
}
int hid_exit(void) {
  ++exits;
  initialised = false;
  return 0;
}

hid_device_info* hid_enumerate(unsigned short, unsigned short) {
  hid_device_info* list = nullptr;
  if (!initialised) return nullptr;  // torn down: nothing is found
  for (auto it = devices.rbegin(); it != devices.rend(); ++it) {
    auto* info = new hid_device_info{};
    info->path = strdup(it->first.c_str());
    info->vendor_id = it->second.vid;
    info->product_id = it->second.pid;
    info->next = list;
    list = info;
  }
  return list;
}

void hid_free_enumeration(hid_device_info* list) {
  while (list) {
    hid_device_info* next = list->next;
    free(list->path);
    delete list;
    list = next;
  }
}

hid_device* hid_open_path(const char* path) {
  auto it = devices.find(path);
  if (it == devices.end() || it->second.refuseOpen) return nullptr;
  ++openDevices;
  return new hid_device{path};
}

void hid_close(hid_device* d) {
  --openDevices;
  delete d;
}

static int CopyString(const std::wstring& text, wchar_t* out, size_t max) {
  if (max == 0) return -1;
  std::wcsncpy(out, text.c_str(), max);
  out[max - 1] = 0;
  return 0;
}
int hid_get_manufacturer_string(hid_device* d, wchar_t* s, size_t max) {
  return CopyString(Of(d)->manufacturer, s, max);
}
int hid_get_product_string(hid_device* d, wchar_t* s, size_t max) { return CopyString(Of(d)->product, s, max); }

int hid_send_feature_report(hid_device*, const unsigned char* data, size_t length) {
  sent.emplace_back(data, data + length);
  return static_cast<int>(length);
}

// hidraw: the bytes the device sent land in the buffer from byte 0; a device
// sends at most the length asked for.
int hid_get_feature_report(hid_device* d, unsigned char* data, size_t length) {
  asked.push_back(length);
  const std::vector<uint8_t>& reply = Of(d)->reply;
  const size_t n = std::min(length, reply.size());
  std::memcpy(data, reply.data(), n);
  return static_cast<int>(n);
}
}

namespace quorvel::hid {
namespace {

class HidapiBackendTest : public testing::Test {
 protected:
  void SetUp() override {
    devices.clear();
    sent.clear();
    asked.clear();
    openDevices = 0;
    inits = exits = 0;
  }
  void TearDown() override { EXPECT_EQ(openDevices, 0); }
};

TEST_F(HidapiBackendTest, RepliesKeepTheDeviceBytesFromByteZero) {
  devices["/dev/hidraw1"].reply = {0x1E, 0x93, 0x07, 0x44, 0x55, 0x66, 0x77, 0x88};
  auto backend = MakeHidapiBackend();
  ASSERT_TRUE(backend);
  const auto paths = backend->EnumeratePaths();
  ASSERT_EQ(paths, (std::vector<std::string>{"/dev/hidraw1"}));
  const HidBackend::Handle h = backend->Open(paths[0]);
  ASSERT_NE(h, HidBackend::kInvalid);

  const uint8_t command[8] = {1, 0x01, 3, 0, 0, 0, 0, 0};
  ASSERT_TRUE(backend->SetFeature(h, command, sizeof command));
  EXPECT_EQ(sent, (std::vector<std::vector<uint8_t>>{{1, 0x01, 3, 0, 0, 0, 0, 0}}));

  // Report id 1, 8 bytes: reply byte k is the device's byte k.
  uint8_t reply[8] = {1};
  ASSERT_TRUE(backend->GetFeature(h, reply, sizeof reply));
  EXPECT_EQ(std::vector<uint8_t>(reply, reply + 8), devices["/dev/hidraw1"].reply);
  // Report id 4, 16 bytes: the length asked for is the report's length.
  devices["/dev/hidraw1"].reply.assign(16, 0xA5);
  uint8_t small[16] = {4};
  ASSERT_TRUE(backend->GetFeature(h, small, sizeof small));
  EXPECT_EQ(std::vector<uint8_t>(small, small + 16), std::vector<uint8_t>(16, 0xA5));
  EXPECT_EQ(asked, (std::vector<size_t>{8, 16}));

  // A device that answers nothing has failed the read.
  devices["/dev/hidraw1"].reply.clear();
  EXPECT_FALSE(backend->GetFeature(h, reply, sizeof reply));
  backend->Close(h);
}

TEST_F(HidapiBackendTest, IdentityOfAnOpenInterface) {
  devices["/dev/hidraw0"] = {.vid = 0x046D, .pid = 0xC52B, .refuseOpen = true};
  devices["/dev/hidraw2"] = {.manufacturer = L"caf\u00E9"};
  auto backend = MakeHidapiBackend();
  ASSERT_TRUE(backend);
  const auto paths = backend->EnumeratePaths();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(backend->Open(paths[0]), HidBackend::kInvalid);  // held by another program
  const HidBackend::Handle h = backend->Open(paths[1]);
  ASSERT_NE(h, HidBackend::kInvalid);
  uint16_t vid = 0, pid = 0;
  ASSERT_TRUE(backend->GetAttributes(h, vid, pid));
  EXPECT_EQ(vid, 0x03EB);
  EXPECT_EQ(pid, 0xC8B4);
  std::u16string text;
  ASSERT_TRUE(backend->GetManufacturer(h, text));
  EXPECT_EQ(text, u"caf\u00E9");
  ASSERT_TRUE(backend->GetProduct(h, text));
  EXPECT_EQ(text, u"VEVAVI");
  backend->Close(h);
}

// hidapi is process-wide: a backend going away leaves it to the others, and
// only the last one releases it.
TEST_F(HidapiBackendTest, HidapiLivesAsLongAsItsLastBackend) {
  devices["/dev/hidraw3"];
  auto first = MakeHidapiBackend();
  auto second = MakeHidapiBackend();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(inits, 1);
  first.reset();
  EXPECT_EQ(exits, 0);
  EXPECT_EQ(second->EnumeratePaths(), (std::vector<std::string>{"/dev/hidraw3"}));
  second.reset();
  EXPECT_EQ(exits, 1);
  auto again = MakeHidapiBackend();
  EXPECT_EQ(inits, 2);
  EXPECT_EQ(again->EnumeratePaths().size(), 1u);
}

}  // namespace
}  // namespace quorvel::hid
