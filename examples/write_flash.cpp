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

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: write_flash IMAGE.hex [STATE]\n");
    return 2;
  }
  const std::string image = argv[1];
  const std::string state = argc > 2 ? argv[2] : "";

  // No one to answer questions: every question is answered No, boxes are kept.
  CollectingPort port;
  station::StationConfig config;
  station::SimulateFromOptions(config, "usbasp", "ATmega328P", "", state, "");
  station::BuildResult built = station::Station::Build(config, port);
  if (!built.station) {
    std::fprintf(stderr, "write_flash: %s\n", built.message.c_str());
    return 1;
  }
  ProgrammingContext& ctx = built.station->Context();

  chipdb::ChipDatabase catalogue;
  catalogue.dataDir = chipdb::FindDataFolder();
  if (chipdb::LoadCatalogue(ctx, catalogue) == 0 || !chipdb::SelectPartByCaption(ctx, catalogue, "ATmega328P")) {
    std::fprintf(stderr, "write_flash: no ATmega328P in the catalogue of %s\n", catalogue.dataDir.c_str());
    return 1;
  }

  const std::span<uint8_t> flash = ctx.FlashBuffer();
  ctx.FlashDataLength = LoadBufferFile(ctx, image, flash.data(), flash.size());
  if (ctx.FlashDataLength <= 0) {
    std::fprintf(stderr, "write_flash: %s: %s\n", image.c_str(), port.messages.c_str());
    return 1;
  }

  for (Result (*operation)(ProgrammingContext&) : {WriteFlash, VerifyFlash}) {
    const Result result = operation(ctx);
    if (!result.Ok()) {
      std::fprintf(stderr, "write_flash: %s (%s)\n", result.messageEn.c_str(), ErrorCodeName(result.code));
      return 1;
    }
  }
  std::printf("%s: %d bytes written and verified\n", ctx.CurrentChip->Name.c_str(), ctx.FlashDataLength);
  return 0;
}
