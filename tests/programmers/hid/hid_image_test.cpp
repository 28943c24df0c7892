// Offline images over the HID protocol against the simulated programmer's
// image store, for each block code the programmer can answer: which data
// packets go out (address, page mask, flags), what the store holds, and what
// comes back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/image_data.h"
#include "programmers/hid/hid_programmer.h"
#include "sim/hid_firmware.h"
#include "sim/hid_sim_backend.h"
#include "tests/support/recording_port.h"

namespace quorvel {
namespace {

// Passes every report through and keeps the data packets' headers.
class PacketTap final : public HidBackend {
 public:
  // Holds the header fields of one data packet, taken from bytes 1 to 6 of a report whose first
  // byte is 2.
  struct Packet {
    uint32_t address;
    uint8_t mask, flags, memory;
  };
  explicit PacketTap(HidBackend& inner) : inner_(inner) {}
  std::vector<std::string> EnumeratePaths() override { return inner_.EnumeratePaths(); }
  Handle Open(const std::string& path) override { return inner_.Open(path); }
  bool GetAttributes(Handle h, uint16_t& v, uint16_t& p) override { return inner_.GetAttributes(h, v, p); }
  bool GetManufacturer(Handle h, std::u16string& t) override { return inner_.GetManufacturer(h, t); }
  bool GetProduct(Handle h, std::u16string& t) override { return inner_.GetProduct(h, t); }
  bool SetFeature(Handle h, const uint8_t* d, size_t n) override {
    // Only reports with id 2 are recorded, and the address is read little-endian, so bytes 0x80,
    // 0x00, 0x01 give 0x010080. Every report, recorded or not, is forwarded unchanged, so the
    // simulated programmer sees exactly what was sent.
    if (d[0] == 2) packets.push_back({d[1] | d[2] << 8 | static_cast<uint32_t>(d[3]) << 16, d[4], d[5], d[6]});
    return inner_.SetFeature(h, d, n);
  }
  bool GetFeature(Handle h, uint8_t* d, size_t n) override { return inner_.GetFeature(h, d, n); }
  void Close(Handle h) override { inner_.Close(h); }

  // Packets are kept in send order. Only the tests clear the list, so a second command appends its
  // packets to those of the first.
  std::vector<Packet> packets;

 private:
  // This is a reference, so the wrapped backend must outlive the tap; the fixture ensures that by
  // declaring backend before tap.
  HidBackend& inner_;
};

class HidImages : public testing::Test {
 protected:
  // Must run before any command. It makes a fresh model with the given block code, attaches it at
  // one path, and installs a single HID programmer whose reports pass through the tap. The chip is
  // an ATmega128 with 128 KiB of Flash, 256-byte pages and 4 KiB of EEPROM.
  void Build(uint8_t blockCode, bool keepStore = false) {
    sim::HidProgrammerModel::Setup setup;
    setup.imageBlockCode = blockCode;
    setup.keepImageStore = keepStore;
    model = std::make_shared<sim::HidProgrammerModel>(clock, setup);
    backend.Attach("sim:hid/0", model);
    ctx.Programmers = std::make_unique<ProgrammerList>(std::make_unique<hid::HidProgrammer>(tap, clock));
    TChipInfoHead chip;
    chip.Name = "ATmega128";
    chip.flashsize = 131072;
    chip.pagesize = 256;
    ctx.ChipList[0] = chip;
    ctx.ChipSelected = true;
    ctx.ChipInfo.EepromSize = 4096;
    ctx.AutoChecked.ProgFlBox = true;
  }
  // The buffer must already hold at least data.size() bytes. FlashDataLength is what the image
  // commands take as the image length.
  void Flash(const std::vector<uint8_t>& data) {
    std::copy(data.begin(), data.end(), ctx.FlashBuffer().begin());
    ctx.FlashDataLength = static_cast<int32_t>(data.size());
  }
  // Byte i is (i * 7 + 1) mod 256, giving 1, 8, 15 and so on, so any chunk of it holds more than
  // blank bytes.
  static std::vector<uint8_t> Data(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 1);
    return v;
  }

  // Declaration order matters here: tap wraps backend, and ctx holds port and the clock, so each
  // member is built after what it refers to.
  VirtualClock clock;
  sim::SimHidBackend backend;
  PacketTap tap{backend};
  std::shared_ptr<sim::HidProgrammerModel> model;
  test::RecordingPort port;
  ProgrammingContext ctx{port, Hardware{.clock = &clock}};
};

TEST_F(HidImages, BlockCode2SendsTheBlankPacketsOverAnOlderImage) {
  // The programmer keeps what its store held: an older image everywhere.
  Build(2, true);
  // Filling the store with 0x5A means a blank chunk that was never sent would read back as 0x5A
  // rather than 0xFF.
  std::fill(model->ImageStore().begin(), model->ImageStore().end(), 0x5A);
  std::vector<uint8_t> data = Data(1000);
  std::fill(data.begin() + 224, data.begin() + 736, 0xFF);  // image 256..767 blank
  Flash(data);
  ASSERT_EQ(WriteImage(ctx), Outcome::Done) << testing::PrintToString(port.Errors());
  std::vector<uint32_t> sent;
  for (const auto& p : tap.packets) {
    sent.push_back(p.address);
    EXPECT_EQ(p.mask, 255);
    EXPECT_EQ(p.memory, 2);
    // Flags 0x80 mark each chunk that starts a 256-byte page, which matches the chip's page size.
    EXPECT_EQ(p.flags, p.address % 256 == 0 ? 0x80 : 0);
  }
  // The store keeps a 32-byte header before the image, so 32 + 1000 = 1032 bytes need ceil(1032 /
  // 128) = 9 chunks at 0 to 1024, blank ones included.
  EXPECT_EQ(sent, (std::vector<uint32_t>{0, 128, 256, 384, 512, 640, 768, 896, 1024}));
  EXPECT_TRUE(model->ImageComplete());
  // Image byte i sits at store offset 32 + i.
  EXPECT_TRUE(std::equal(data.begin(), data.end(), model->ImageStore().begin() + 32));
  EXPECT_EQ(model->ImageStore()[1032], 0xFF);  // the rest of the last packet
  EXPECT_EQ(backend.OpenHandles(), 0u);
  // Expects one line for the write result and one for the blank-packet note.
  ASSERT_EQ(port.log.size(), 2u);
  EXPECT_EQ(port.log[0].rfind("Image data successfully written (", 0), 0u) << port.log[0];
  EXPECT_EQ(
      port.log[1].rfind("Write Image: 3 blank packets sent (fewer reports than erasing the image store first) (", 0),
      0u)
      << port.log[1];
  port.log.clear();

  // Zeroing the buffer first proves that the bytes compared below came back from the store.
  std::fill_n(ctx.FlashBuffer().begin(), 2000, 0);
  ASSERT_EQ(ReadImage(ctx), Outcome::Done) << testing::PrintToString(port.Errors());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), ctx.FlashBuffer().begin()));
  // The read restores the image length from the store.
  EXPECT_EQ(ctx.FlashDataLength, 1000);
  EXPECT_EQ(port.log[0].rfind("Image data successfully read (", 0), 0u);
}

TEST_F(HidImages, BlockCode1Has64KiBAndSendsEveryChunk) {
  // Block code 1 gives a 64 KiB store and sends every chunk with mask 127 and flags 0x80.
  Build(1);
  // 70,000 bytes whose first 64 KiB are blank: the upper part is stored.
  std::vector<uint8_t> data(70000, 0xFF);
  const std::vector<uint8_t> upper = Data(4464);
  std::copy(upper.begin(), upper.end(), data.begin() + 65536);
  Flash(data);
  ASSERT_EQ(WriteImage(ctx), Outcome::Done) << testing::PrintToString(port.Errors());
  // Only 70000 - 65536 = 4464 bytes remain once the blank lower 64 KiB are dropped.
  EXPECT_EQ(ctx.FlashDataLength, 4464);
  // With the 32-byte header that makes (32 + 4464 + 127) / 128 = 36 chunks.
  ASSERT_EQ(tap.packets.size(), (32u + 4464 + 127) / 128);
  for (const auto& p : tap.packets) EXPECT_TRUE(p.mask == 127 && p.flags == 0x80);
  const std::vector<uint8_t>& store = model->ImageStore();
  ASSERT_EQ(store.size(), 65536u);
  EXPECT_EQ(store[22] | store[23] << 8 | store[24] << 16, 70000);  // the length before the reduction
  EXPECT_TRUE(std::equal(upper.begin(), upper.end(), store.begin() + 32));

  // Other data above 64 KiB are refused; the store keeps its image.
  const std::vector<uint8_t> before = store;
  // Data(70000) is not blank below 64 KiB, so the image cannot be reduced to fit.
  Flash(Data(70000));
  tap.packets.clear();
  EXPECT_EQ(WriteImage(ctx), Outcome::Failed);
  EXPECT_EQ(port.Errors(), (std::vector<std::string>{"Error Load Flash & Eeprom too Big"}));
  // The size check runs before any packet is sent.
  EXPECT_TRUE(tap.packets.empty());
  EXPECT_EQ(model->ImageStore(), before);
}

TEST_F(HidImages, OldHardwareIsRefused) {
  // Block code 3 is refused by every image command.
  Build(3);
  Flash(Data(300));
  // Each command fails on its own, which gives three identical errors.
  for (auto command : {WriteImage, EraseImage, ReadImage}) EXPECT_EQ(command(ctx), Outcome::Failed);
  EXPECT_EQ(port.Errors(), std::vector<std::string>(3, "Your version of the hardware is too low."));
  EXPECT_TRUE(tap.packets.empty());
  EXPECT_EQ(backend.OpenHandles(), 0u);
}

TEST_F(HidImages, ACountProtectsTheImage) {
  Build(2);
  Flash(Data(300));
  // A limited count protects the image from being read back.
  ctx.ImageCountLimited = true;
  ctx.ImageCount = 3;
  ASSERT_EQ(WriteImage(ctx), Outcome::Done);
  EXPECT_EQ(ReadImage(ctx), Outcome::Failed);
  EXPECT_EQ(port.Errors(), (std::vector<std::string>{"Image data Protection"}));
  ctx.ImageCountLimited = false;
  ASSERT_EQ(WriteImage(ctx), Outcome::Done);
  // With no count limit in force, this store byte reads 0xFF.
  EXPECT_EQ(model->ImageStore()[27], 0xFF);
  EXPECT_EQ(ReadImage(ctx), Outcome::Done);
  // Erase Image fills the whole store with 0xFF.
  ASSERT_EQ(EraseImage(ctx), Outcome::Done);
  // The store for block code 2 is 128 KiB.
  EXPECT_EQ(model->ImageStore(), std::vector<uint8_t>(131072, 0xFF));
}

TEST_F(HidImages, ImageModeCaptions) {
  Build(2);
  // With the English UI the readImage caption stays empty, even in image mode.
  ImageModeView view = ImageModeFor(ctx, true);
  EXPECT_TRUE(view.imageControlsVisible);
  EXPECT_EQ(view.startButton + "|" + view.eraseButton + "|" + view.readImage, "Write Image|Erase Image|");
  ctx.ChineseUi = 1;
  // ChineseUi = 1 switches every caption to Chinese, and passing false hides the image controls.
  view = ImageModeFor(ctx, false);
  EXPECT_FALSE(view.imageControlsVisible);
  EXPECT_EQ(view.startButton + "|" + view.eraseButton + "|" + view.reload, "自动|擦除|数据自动重载");
  EXPECT_EQ(ImageModeFor(ctx, true).readImage, "读出");
}

}  // namespace
}  // namespace quorvel
