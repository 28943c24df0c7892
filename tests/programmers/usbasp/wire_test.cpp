#include "programmers/usbasp/usbasp_wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quorvel::usbasp {
namespace {

struct BlockCase {
  const char* what;
  int address;
  int page;
  uint8_t flags;
  SetupBytes expected;
};

TEST(UsbaspWire, BlockWriteSetupPacksAddressPageAndFlags) {
  const BlockCase cases[] = {
      {"page 127, first and last block", 0x0000, 127, 3, {0x00, 0x00, 0x7F, 0x03}},
      {"page 256, last block", 0x0100, 256, 2, {0x00, 0x01, 0x00, 0x12}},
      {"page 255 (256 masked), middle block", 0x1200, 255, 0, {0x00, 0x12, 0xFF, 0x00}},
      {"largest page value 4095", 0x0000, 4095, 1, {0x00, 0x00, 0xFF, 0xF1}},
      {"page bits above 11 are dropped", 0x0000, 0x1100, 0, {0x00, 0x00, 0x00, 0x10}},
      {"flags above the low nibble are dropped", 0x0000, 0, 0xF3, {0x00, 0x00, 0x00, 0x03}},
      {"byte-mode chip: page 0", 0x00FF, 0, 1, {0xFF, 0x00, 0x00, 0x01}},
      {"address at 64 KiB keeps only the low 16 bits", 0x10000, 256, 1, {0x00, 0x00, 0x00, 0x11}},
      {"address above 64 KiB", 0x3FF00, 256, 2, {0x00, 0xFF, 0x00, 0x12}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BlockWriteSetup(c.address, c.page, c.flags), c.expected) << c.what;
  }
}

TEST(UsbaspWire, BlockReadAndLongAddressSetups) {
  EXPECT_EQ(BlockReadSetup(0x0000), (SetupBytes{0, 0, 0, 0}));
  EXPECT_EQ(BlockReadSetup(0x1280), (SetupBytes{0x80, 0x12, 0, 0}));
  EXPECT_EQ(BlockReadSetup(0x10080), (SetupBytes{0x80, 0x00, 0, 0})) << "only the low 16 bits travel";
  EXPECT_EQ(BlockReadSetup(0x3FF80), (SetupBytes{0x80, 0xFF, 0, 0}));

  EXPECT_EQ(LongAddressSetup(0x00000000), (SetupBytes{0, 0, 0, 0}));
  EXPECT_EQ(LongAddressSetup(0x00010080), (SetupBytes{0x80, 0x00, 0x01, 0x00}));
  EXPECT_EQ(LongAddressSetup(0x12345678), (SetupBytes{0x78, 0x56, 0x34, 0x12}));
  SetupBytes s = LongAddressSetup(0x0003FF00);
  EXPECT_EQ(SetupValue(s), 0xFF00) << "low word in wValue";
  EXPECT_EQ(SetupIndex(s), 0x0003) << "high word in wIndex";
}

TEST(UsbaspWire, ConnectAndDisconnectSetups) {
  EXPECT_EQ(ConnectSetup(7, 0x00), (SetupBytes{7, 0, 0, 0}));
  EXPECT_EQ(ConnectSetup(4, 0x01), (SetupBytes{4, 1, 0, 0}));
  EXPECT_EQ(ConnectSetup(3, 0x80), (SetupBytes{3, 0, 1, 0})) << "Enabled XTAL on an AVR";
  EXPECT_EQ(ConnectSetup(1, 0x88), (SetupBytes{1, 8, 1, 0}));
  EXPECT_EQ(ConnectSetup(2, 0x7F), (SetupBytes{2, 0x7F, 0, 0}));

  EXPECT_EQ(FirstConnectAttempt(0x00), 7);
  EXPECT_EQ(FirstConnectAttempt(0x80), 7) << "the clock bit is not part of the class";
  EXPECT_EQ(FirstConnectAttempt(0x01), 4);
  EXPECT_EQ(FirstConnectAttempt(0x88), 4);

  EXPECT_EQ(DisconnectSetup(false), (SetupBytes{0, 0, 0, 0}));
  EXPECT_EQ(DisconnectSetup(true), (SetupBytes{1, 0, 0, 0}));
}

TEST(UsbaspWire, RequestTypesAndSetupFields) {
  EXPECT_EQ(VendorRequestType(true), 0xC0);
  EXPECT_EQ(VendorRequestType(false), 0x40);
  SetupBytes s{0x34, 0x12, 0x78, 0x56};
  EXPECT_EQ(SetupValue(s), 0x1234);
  EXPECT_EQ(SetupIndex(s), 0x5678);
  EXPECT_EQ(StringDescriptorValue(1), 0x0301);
  EXPECT_EQ(StringDescriptorValue(2), 0x0302);
}

TEST(UsbaspWire, IdentityRules) {
  EXPECT_EQ(kSearchOrder[0].vendor, 0x03EB);
  EXPECT_EQ(kSearchOrder[0].product, 0xC7B4);
  EXPECT_EQ(kSearchOrder[1].vendor, 0x16C0);
  EXPECT_EQ(kSearchOrder[1].product, 0x05DC);

  for (const char* m : {"morvantlabs", "www.fischl.de", "www.fischl.com"}) EXPECT_TRUE(IsAcceptedManufacturer(m)) << m;
  for (const char* m : {"", "Morvantlabs", "www.fischl.de ", "www.fischl", "www.fischl.d", "fischl.de"})
    EXPECT_FALSE(IsAcceptedManufacturer(m)) << m;

  EXPECT_EQ(KindFromProduct("ROVerev"), 1);
  EXPECT_EQ(KindFromProduct("USBasp"), 2);
  EXPECT_EQ(KindFromProduct("RUDura"), 3);
  for (const char* p : {"", "USBasp2", "USBas", "usbasp", "ROVerev ", "RUDura?"})
    EXPECT_EQ(KindFromProduct(p), -1) << p;

  EXPECT_TRUE(UsePageMaskFor(1));
  EXPECT_FALSE(UsePageMaskFor(2));
  EXPECT_TRUE(UsePageMaskFor(3));

  EXPECT_FALSE(NeedsLongAddress(2, 0x10000)) << "64 KiB exactly fits 16 bits";
  EXPECT_TRUE(NeedsLongAddress(2, 0x20000));
  EXPECT_FALSE(NeedsLongAddress(1, 0x40000)) << "request 9 means image data to the maker's firmware";
  EXPECT_FALSE(NeedsLongAddress(3, 0x40000));
  EXPECT_FALSE(NeedsLongAddress(-1, 0x40000));
}

// A string descriptor as a device sends it: length, type 3, UTF-16LE units.
std::vector<uint8_t> Descriptor(const std::u16string& text, int lengthByte = -1, uint8_t type = 3) {
  std::vector<uint8_t> d{0, type};
  for (char16_t u : text) {
    d.push_back(static_cast<uint8_t>(u & 0xFF));
    d.push_back(static_cast<uint8_t>(u >> 8));
  }
  d[0] = static_cast<uint8_t>(lengthByte >= 0 ? lengthByte : d.size());
  return d;
}

TEST(UsbaspWire, DecodeStringDescriptor) {
  struct Case {
    const char* what;
    std::vector<uint8_t> reply;
    int received;  // -1: the whole reply
    int capacity;
    int result;
    std::string text;
  };
  const Case cases[] = {
      {"plain text", Descriptor(u"USBasp"), -1, 255, 6, "USBasp"},
      {"unit above U+00FF reads '?'", Descriptor(u"USB\u0161sp"), -1, 255, 6, "USB?sp"},
      {"Latin-1 unit stays as its byte", Descriptor(u"caf\u00e9"), -1, 255, 4, "caf\xe9"},
      {"length byte shorter than the reply cuts the text", Descriptor(u"USBaspXX", 14), -1, 255, 6, "USBasp"},
      {"fewer bytes received than the length byte", Descriptor(u"USBasp"), 8, 255, 3, "USB"},
      {"odd length drops the half unit", Descriptor(u"USBasp", 13), -1, 255, 5, "USBas"},
      {"capacity cuts the text", Descriptor(u"www.fischl.de"), -1, 5, 5, "www.f"},
      {"empty string", Descriptor(u""), -1, 255, 0, ""},
  };
  for (const auto& c : cases) {
    char text[256];
    std::memset(text, 'X', sizeof text);
    int received = c.received >= 0 ? c.received : static_cast<int>(c.reply.size());
    EXPECT_EQ(DecodeStringDescriptor(c.reply.data(), received, text, c.capacity), c.result) << c.what;
    EXPECT_EQ(std::string(text), c.text) << c.what;
  }
}

TEST(UsbaspWire, DecodeLeavesTextAloneWhenNotAStringDescriptor) {
  char text[16] = "kept";
  auto device = Descriptor(u"USBasp", -1, 1);
  EXPECT_EQ(DecodeStringDescriptor(device.data(), static_cast<int>(device.size()), text, 15), 0);
  EXPECT_STREQ(text, "kept");
  uint8_t one[1] = {4};
  EXPECT_EQ(DecodeStringDescriptor(one, 1, text, 15), 0) << "too short to carry a type";
  EXPECT_EQ(DecodeStringDescriptor(one, 0, text, 15), 0);
  EXPECT_STREQ(text, "kept");
}

TEST(UsbaspWire, LongestDescriptorFitsItsBuffer) {
  // 255-byte descriptor: 126 units after the header, all within a 255-character capacity.
  std::u16string longText(200, u'a');
  auto d = Descriptor(longText, 255);
  d.resize(256);
  char text[256];
  EXPECT_EQ(DecodeStringDescriptor(d.data(), 256, text, 255), 126);
  EXPECT_EQ(std::string(text), std::string(126, 'a'));
}

}  // namespace
}  // namespace quorvel::usbasp
