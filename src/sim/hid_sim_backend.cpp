#include "sim/hid_sim_backend.h"

#include <cstdio>
#include <utility>

namespace quorvel::sim {

void SimHidBackend::Attach(std::string path, std::shared_ptr<SimHidDevice> device, SimHidPort port) {
  entries_.push_back(Entry{std::move(path), std::move(device), {}, std::move(port)});
}

void SimHidBackend::AttachPassive(std::string path, HidIdentity identity, SimHidPort port) {
  entries_.push_back(Entry{std::move(path), nullptr, std::move(identity), std::move(port)});
}

bool SimHidBackend::PresentNow(const Entry& e) const { return !e.device || e.device->Present(); }

HidIdentity SimHidBackend::IdentityNow(const Entry& e) const {
  HidIdentity id = e.device ? e.device->Identity() : e.passiveIdentity;
  if (e.port.manufacturer) id.manufacturer = *e.port.manufacturer;
  if (e.port.product) id.product = *e.port.product;
  return id;
}

std::vector<std::string> SimHidBackend::EnumeratePaths() {
  std::vector<std::string> paths;
  for (const Entry& e : entries_) {
    if (PresentNow(e)) paths.push_back(e.path);
  }
  return paths;
}

HidBackend::Handle SimHidBackend::Open(const std::string& path) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (e.path != path) continue;
    if (e.port.failOpen || !PresentNow(e)) return kInvalid;
    const Handle h = nextHandle_++;
    handles_[h] = OpenHandle{i, e.device ? e.device->Generation() : 0};
    return h;
  }
  return kInvalid;
}

SimHidBackend::Entry* SimHidBackend::Live(Handle h, const char* call) {
  const auto it = handles_.find(h);
  if (it == handles_.end()) {
    char line[96];
    std::snprintf(line, sizeof line, "%s on handle %d, which is not open", call, h);
    misuse_.emplace_back(line);
    return nullptr;
  }
  Entry& e = entries_[it->second.entry];
  // A device that left and came back (or is gone) does not answer old handles.
  if (e.device && (!e.device->Present() || e.device->Generation() != it->second.generation)) return nullptr;
  return &e;
}

bool SimHidBackend::GetAttributes(Handle h, uint16_t& vendorId, uint16_t& productId) {
  const Entry* e = Live(h, "GetAttributes");
  if (!e) return false;
  const HidIdentity id = IdentityNow(*e);
  vendorId = id.vendorId;
  productId = id.productId;
  return true;
}

bool SimHidBackend::GetManufacturer(Handle h, std::u16string& text) {
  const Entry* e = Live(h, "GetManufacturer");
  if (!e || e->port.failManufacturer) return false;
  text = IdentityNow(*e).manufacturer;
  return true;
}

bool SimHidBackend::GetProduct(Handle h, std::u16string& text) {
  const Entry* e = Live(h, "GetProduct");
  if (!e || e->port.failProduct) return false;
  text = IdentityNow(*e).product;
  return true;
}

bool SimHidBackend::SetFeature(Handle h, const uint8_t* data, size_t length) {
  Entry* e = Live(h, "SetFeature");
  if (!e || !e->device || data == nullptr || length == 0) return false;
  return e->device->SetFeature(data, length);
}

bool SimHidBackend::GetFeature(Handle h, uint8_t* data, size_t length) {
  Entry* e = Live(h, "GetFeature");
  if (!e || !e->device || data == nullptr || length == 0) return false;
  return e->device->GetFeature(data, length);
}

void SimHidBackend::Close(Handle h) {
  const auto it = handles_.find(h);
  if (it == handles_.end()) {
    Live(h, "Close");  // records the misuse
    return;
  }
  const Entry& e = entries_[it->second.entry];
  const bool sameEnumeration = e.device && e.device->Generation() == it->second.generation;
  handles_.erase(it);
  if (sameEnumeration) e.device->HandleClosed();
}

}  // namespace quorvel::sim
