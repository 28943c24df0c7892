// Writes 256 KiB of Flash into a simulated ATmega2560 through the stand-in
// libusb 0.1 library and the simulated USBasp (genuine firmware, no latency),
// reads it back and compares. Prints the host CPU time per KiB moved (write
// and read-back together); the simulation's target is under 1 ms per KiB.
//
// The requests are those a USBasp host sends: 256-byte write blocks with the
// page size and first/last flags, 128-byte read blocks, each after a
// SETLONGADDRESS. The program links the stand-in as a client links the real
// library; QUORVEL_DATA must name the data folder when it is not the default.
//
//   sim_usbasp [KiB]      (default 256)
#include <usb.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int Request(usb_dev_handle* h, bool in, int request, uint32_t value, uint32_t index, uint8_t* data, int length) {
  return usb_control_msg(h, in ? 0xC0 : 0x40, request, static_cast<int>(value & 0xFFFF),
                         static_cast<int>(index & 0xFFFF), reinterpret_cast<char*>(data), length, 5000);
}

bool SetLongAddress(usb_dev_handle* h, uint32_t address) {
  uint8_t unused[4];
  return Request(h, true, 9, address & 0xFFFF, address >> 16, unused, 4) >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  const long kib = argc > 1 ? std::atol(argv[1]) : 256;
  if (kib <= 0 || kib > 256) {
    std::fprintf(stderr, "usage: sim_usbasp [KiB, 1..256]\n");
    return 2;
  }
  setenv("QUORVEL_SIM_CHIP", "ATmega2560", 0);
  setenv("QUORVEL_SIM_LATENCY_US", "0", 1);
  const size_t size = static_cast<size_t>(kib) * 1024;
  constexpr int kPage = 256;

  usb_init();
  usb_find_busses();
  usb_find_devices();
  struct usb_device* found = nullptr;
  for (struct usb_bus* bus = usb_get_busses(); bus && !found; bus = bus->next)
    for (struct usb_device* dev = bus->devices; dev; dev = dev->next)
      if (dev->descriptor.idVendor == 0x16C0 && dev->descriptor.idProduct == 0x05DC) found = dev;
  if (!found) {
    std::fprintf(stderr, "no simulated USBasp: %s\n", usb_strerror());
    return 1;
  }
  usb_dev_handle* h = usb_open(found);
  uint8_t reply[4] = {};
  Request(h, true, 10, 12, 0, reply, 4);  // 1.5 MHz SCK
  Request(h, true, 1, 0, 0, reply, 4);
  if (Request(h, true, 5, 0, 0, reply, 4) != 1 || reply[0] != 0) {
    std::fprintf(stderr, "programming enable failed (is QUORVEL_DATA set?)\n");
    return 1;
  }
  Request(h, true, 3, 0x80AC, 0x0000, reply, 4);  // chip erase, then its time
  std::this_thread::sleep_for(std::chrono::milliseconds(10));

  std::vector<uint8_t> image(size);
  std::mt19937 random(7);
  for (auto& b : image) b = static_cast<uint8_t>(random());

  const double start = CpuSeconds();
  for (size_t a = 0; a < size; a += 256) {
    const uint8_t flags = static_cast<uint8_t>((a == 0 ? 1 : 0) | (a + 256 >= size ? 2 : 0));
    if (!SetLongAddress(h, static_cast<uint32_t>(a)) ||
        Request(h, false, 6, static_cast<uint32_t>(a), (kPage & 0xFF) | (((kPage & 0xF00) >> 4 | flags) << 8),
                image.data() + a, 256) != 256) {
      std::fprintf(stderr, "write failed at 0x%zx: %s\n", a, usb_strerror());
      return 1;
    }
  }
  const double written = CpuSeconds();
  std::vector<uint8_t> back(size);
  for (size_t a = 0; a < size; a += 128) {
    if (!SetLongAddress(h, static_cast<uint32_t>(a)) ||
        Request(h, true, 4, static_cast<uint32_t>(a), 0, back.data() + a, 128) != 128) {
      std::fprintf(stderr, "read failed at 0x%zx: %s\n", a, usb_strerror());
      return 1;
    }
  }
  const double done = CpuSeconds();
  Request(h, true, 2, 0, 0, reply, 4);
  usb_close(h);

  size_t differing = 0;
  for (size_t i = 0; i < size; ++i) differing += image[i] != back[i];
  const double perKib = (done - start) * 1000.0 / static_cast<double>(kib);
  std::printf(
      "simulated USBasp, %ld KiB: write %.1f ms, read-back %.1f ms CPU; %.3f ms CPU per KiB "
      "(target < 1); %zu bytes differ\n",
      kib, (written - start) * 1000.0, (done - written) * 1000.0, perKib, differing);
  return differing == 0 && perKib < 1.0 ? 0 : 1;
}
