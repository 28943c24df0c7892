// Writes a HEX image into an ATmega328P on the simulated USBasp programmer
// and verifies it, through the library alone.
//
//   write_flash IMAGE.hex [STATE]
//
// STATE keeps the simulated chip's contents between runs.
#include <cstdio>
#include <string>

#include "quorvel/quorvel.h"

using namespace quorvel;

namespace {

// Prints each phase once, when it is complete.
class PhasePrinter final : public ProgressSink {
 public:
  // A phase counts as complete when an event reports done equal to a positive total. An event with
  // done 0 starts a phase again and clears the flag, so each phase prints once even if several
  // events report it complete. Events with a total of 0 or less never print. For example, a
  // 32768-byte write prints on its first event with done 32768.
  void Progress(const ProgressEvent& event) override {
    if (event.done == 0) shown_ = false;
    if (shown_ || event.total <= 0 || event.done != event.total) return;
    shown_ = true;
    std::printf("%s: %lld bytes in %.2f s\n", PhaseName(event.phase), static_cast<long long>(event.total),
                event.seconds);
  }

 private:
  // True once the current phase has printed; cleared by the next event with done 0.
  bool shown_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: write_flash IMAGE.hex [STATE]\n");
    return 2;
  }
  const std::string file = argv[1];
  const std::string state = argc > 2 ? argv[2] : "";

  station::StationConfig config;
  station::SimulateFromOptions(config, "usbasp", "ATmega328P", "", state, "");
  std::string why;
  const std::unique_ptr<Session> session = Session::Open(config, why);
  if (!session) {
    std::fprintf(stderr, "write_flash: %s\n", why.c_str());
    return 1;
  }
  const std::optional<Part> part = session->FindPart("ATmega328P");
  if (!part) {
    std::fprintf(stderr, "write_flash: no ATmega328P in the catalogue\n");
    return 1;
  }
  Image image;
  if (!session->LoadImage(file, *part, image)) {
    std::fprintf(stderr, "write_flash: %s\n", session->Messages().c_str());
    return 1;
  }

  PhasePrinter progress;
  // The verify runs only after a successful write, so result holds the first failure, and the
  // program exits 1 on it.
  Result result = WriteFlash(*session, *part, image, WriteOptions{}, progress);
  if (result.Ok()) result = VerifyFlash(*session, *part, image, progress);
  if (!result.Ok()) {
    std::fprintf(stderr, "write_flash: %s (%s)\n", result.messageEn.c_str(), ErrorCodeName(result.code));
    return 1;
  }
  // The session reports that nothing was written; the output then says the chip already held the
  // bytes.
  if (session->NothingWritten())
    std::printf("%s: held the %zu bytes already; verified\n", part->name.c_str(), image.bytes.size());
  else std::printf("%s: %zu bytes written and verified\n", part->name.c_str(), image.bytes.size());
  return 0;
}
