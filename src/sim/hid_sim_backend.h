// A HidBackend that serves simulated devices instead of the system's HID
// interfaces. Each device sits at a path and presents vendor / product ids and
// the two identity strings; a device may change its identity while attached
// (a programmer restarting into its boot loader re-enumerates), which makes
// the handles opened before it stale. Per-device options reproduce what the
// host's device search has to cope with: an interface that cannot be opened,
// a string that cannot be read, other strings than the device's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/hw/hid_backend.h"

namespace quorvel::sim {

struct HidIdentity {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::u16string manufacturer;
  std::u16string product;
};

// The device side of a simulated HID interface.
class SimHidDevice {
 public:
  virtual ~SimHidDevice() = default;
  // False while the device is detached (between leaving one identity and
  // enumerating with the next, or when it never comes up).
  virtual bool Present() const = 0;
  virtual HidIdentity Identity() const = 0;
  // Changes whenever the device re-enumerates.
  virtual uint32_t Generation() const = 0;
  // Feature reports; byte 0 of the buffer is the report id. A false return is
  // a stalled request: the host sees a failed transfer.
  virtual bool SetFeature(const uint8_t* data, size_t length) = 0;
  virtual bool GetFeature(uint8_t* data, size_t length) = 0;
  // A handle to the device was closed.
  virtual void HandleClosed() {}
};

// How the system presents one interface, independent of the device behind it.
struct SimHidPort {
  bool failOpen = false;                       // the system refuses to open the path
  bool failManufacturer = false;               // reading the manufacturer string fails
  bool failProduct = false;                    // reading the product string fails
  std::optional<std::u16string> manufacturer;  // shown instead of the device's own
  std::optional<std::u16string> product;
};

class SimHidBackend final : public HidBackend {
 public:
  SimHidBackend() = default;
  SimHidBackend(const SimHidBackend&) = delete;
  SimHidBackend& operator=(const SimHidBackend&) = delete;

  // Attaches a device at `path` (paths must be unique); enumeration follows
  // the order of attachment.
  void Attach(std::string path, std::shared_ptr<SimHidDevice> device, SimHidPort port = {});
  // An interface that answers enumeration and identity queries but no reports
  // (a keyboard, another vendor's device).
  void AttachPassive(std::string path, HidIdentity identity, SimHidPort port = {});

  std::vector<std::string> EnumeratePaths() override;
  Handle Open(const std::string& path) override;
  bool GetAttributes(Handle h, uint16_t& vendorId, uint16_t& productId) override;
  bool GetManufacturer(Handle h, std::u16string& text) override;
  bool GetProduct(Handle h, std::u16string& text) override;
  bool SetFeature(Handle h, const uint8_t* data, size_t length) override;
  bool GetFeature(Handle h, uint8_t* data, size_t length) override;
  void Close(Handle h) override;

  // Handles currently open (tests check that the host closes what it opens).
  size_t OpenHandles() const { return handles_.size(); }
  // Calls the backend refused because the host used it wrongly (an unknown or
  // closed handle); empty when the host behaved.
  const std::vector<std::string>& Misuse() const { return misuse_; }

 private:
  struct Entry {
    std::string path;
    std::shared_ptr<SimHidDevice> device;  // null for a passive interface
    HidIdentity passiveIdentity;
    SimHidPort port;
  };
  struct OpenHandle {
    size_t entry;
    uint32_t generation;
  };

  bool PresentNow(const Entry& e) const;
  HidIdentity IdentityNow(const Entry& e) const;
  // The entry behind a handle that is open and still refers to the same
  // enumeration of its device; null otherwise.
  Entry* Live(Handle h, const char* call);

  std::vector<Entry> entries_;
  std::map<Handle, OpenHandle> handles_;
  Handle nextHandle_ = 1;
  std::vector<std::string> misuse_;
};

}  // namespace quorvel::sim
