#include "programmers/hid/hid_utilities.h"

#include "core/engine.h"
#include "programmers/hid/hid_packets.h"
#include "programmers/hid/usbhid.h"

namespace quorvel::hid {
namespace {

constexpr uint16_t kBootProductId = 0xC9B4;
constexpr const char* kBootProduct = "ROVerev";

class HidUtilities final : public ProgrammerUtilities {
 public:
  explicit HidUtilities(HidBackend& backend) : usb_(backend) {}

  bool FindProgrammer() override {
    return usb_.FindDevice(kHidVendorId, kHidManufacturer, kHidProductId, kHidProduct) == kFound;
  }
  bool FindBootLoader() override {
    return usb_.FindDevice(kHidVendorId, kHidManufacturer, kBootProductId, kBootProduct) == kFound;
  }
  void Close() override { usb_.Close(); }

  UtilityReply Identify() override { return Exchange(IdentifyCommand()); }
  UtilityReply SetMode(bool highVoltage) override { return Exchange(SetModeCommand(highVoltage)); }
  UtilityReply TargetPower(bool highVoltageImage, bool on) override {
    return Exchange(TargetPowerCommand(highVoltageImage, on));
  }
  UtilityReply Supply(bool supply3v3) override { return Exchange(SupplyCommand(supply3v3)); }
  UtilityReply HardwareSerialNumber() override { return Exchange(SerialNumberCommand()); }
  void RestartIntoBootLoader() override { Exchange(RestartIntoBootLoaderCommand()); }

  bool ReadBootInfo(BootLoaderInfo& info) override {
    BootReport r = BootInfoRequest();
    size_t length = r.size();
    if (usb_.ReadReport(kFeatureReport, r.data(), length) != kReportOk) return false;
    const BootDeviceInfo parsed = ParseBootInfo(r);
    info.pageSize = parsed.pageSize;
    info.flashSize = parsed.flashSize;
    return true;
  }
  bool WriteBootBlock(uint32_t address, const uint8_t* data) override {
    const BootReport r = BootDataBlock(address, data);
    return usb_.WriteReport(kFeatureReport, r.data(), r.size()) == kReportOk;
  }
  bool LeaveBootLoader() override {
    const BootReport r = BootLeaveReport();
    return usb_.WriteReport(kFeatureReport, r.data(), r.size()) == kReportOk;
  }

 private:
  // Transfers are not checked: a reply that was not read stays preset.
  UtilityReply Exchange(const CommandPacket& command) {
    usb_.WriteReport(kFeatureReport, command.data(), command.size());
    CommandPacket reply = PresetReply();
    size_t length = reply.size();
    if (usb_.ReadReport(kFeatureReport, reply.data(), length) != kReportOk) reply = PresetReply();
    const UtilityReplyFields f = ParseUtilityReply(reply);
    return {f.highVoltage, f.number, f.version};
  }

  CUsbhid usb_;
};

}  // namespace

std::unique_ptr<ProgrammerUtilities> MakeProgrammerUtilities(HidBackend& backend) {
  return std::make_unique<HidUtilities>(backend);
}

}  // namespace quorvel::hid
