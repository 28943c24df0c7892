#include "sim/chip_factory.h"

#include <strings.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>

#include "chipdb/catalogue.h"
#include "chipdb/data_folder.h"
#include "chipdb/part_description.h"
#include "files/cleanup.h"
#include "files/safe_paths.h"
#include "sim/chip_models.h"
#include "sim/faults.h"
#include "sim/options.h"
#include "sim/state_file.h"
#include "sim/state_io.h"

namespace quorvel::sim {

ChipModelBase::ChipModelBase(const TChipInfoHead& head, const TChipInfo& info, const ChipSetup& setup)
    : memory_(head, info, *setup.clock, setup.faults),
      log_(setup.log),
      stateFile_(setup.stateFile),
      report_(setup.report),
      noAnswer_(setup.faults && setup.faults->NoAnswer()),
      swapAfter_(setup.faults ? setup.faults->SwapAfter() : 0) {}

void ChipModelBase::Entered() {
  if (!out_ || std::chrono::steady_clock::now() < backAt_) return;
  out_ = false;  // a new chip
  memory_.ResetToFactory();
  written_ = false;
  idleEntries_ = 0;
  entryDigest_ = Digest();
}

bool ChipModelBase::TakenOut() {
  if (swapAfter_ == 0) return false;
  if (!seen_) {  // the chip the process found in the socket
    seen_ = true;
    entryDigest_ = Digest();
    return false;
  }
  const uint64_t digest = Digest();
  if (digest != entryDigest_) {
    written_ = true;
    idleEntries_ = 0;
    entryDigest_ = digest;
    return false;
  }
  if (!written_ || ++idleEntries_ < swapAfter_) return false;
  // The chip is taken out; with a state file it is kept beside it.
  if (!stateFile_.empty()) {
    std::lock_guard guard(saveMutex_);
    for (unsigned k = 1;; ++k) {
      const std::string kept = stateFile_ + ".out." + std::to_string(k);
      if (::access(kept.c_str(), F_OK) == 0) continue;
      std::string error;
      if (!SaveChipState(kept, memory_, &error) && report_) report_->saveFailed = error;
      break;
    }
  }
  out_ = true;
  // Real time, not the simulated clock: the operator's hands, and a
  // programmer's retries within one connection all find the socket empty.
  backAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(100) * swapAfter_;
  return true;
}

ChipModelBase::~ChipModelBase() {
  if (exitHook_) files::RemoveExitHook(exitHook_);
  // Without a report nobody is left to hand an error to: say it rather than
  // lose the chip's contents quietly.
  if (!Save() && !report_)
    std::fprintf(stderr, "simulated chip: the state file %s could not be written\n", stateFile_.c_str());
  if (locked_) UnlockStateFile(stateFile_);
}

uint64_t ChipModelBase::Digest() {
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  auto add = [&hash](std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ULL;
  };
  add(memory_.FlashCells());
  add(memory_.EepromCells());
  add(memory_.FuseCells());
  add(std::span<const uint8_t>(&memory_.LockCell(), 1));
  add(memory_.CalibrationCells());
  return hash;
}

bool ChipModelBase::Save() {
  if (stateFile_.empty()) return true;
  std::lock_guard guard(saveMutex_);
  const uint64_t digest = Digest();
  if (savedKnown_ && digest == savedDigest_) return true;  // the file already holds this
  std::string error;
  if (SaveChipState(stateFile_, memory_, &error)) {
    savedKnown_ = true;
    savedDigest_ = digest;
    return true;
  }
  if (report_) report_->saveFailed = error;
  return false;
}

bool ChipModelBase::LoadState(std::string* error) {
  if (stateFile_.empty()) return true;
  std::string why;
  // One process at a time: a second one would lose what the first keeps.
  if (!LockStateFile(stateFile_, &why)) {
    stateFile_.clear();
    if (report_) report_->stateRefused = why;
    if (error) *error = why;
    return false;
  }
  locked_ = true;
  const StateLoad result = LoadChipState(stateFile_, memory_, &why);
  if (result == StateLoad::kBad || result == StateLoad::kOtherChip) {
    UnlockStateFile(stateFile_);
    locked_ = false;
    stateFile_.clear();  // a refused file stays as it is: nothing overwrites it
    if (report_) report_->stateRefused = why;
    if (error) *error = why;
    return false;
  }
  // The block protection of SST parts is volatile: set again at every power-up.
  if (memory_.Family() == ChipFamily::kSpiFlash && memory_.Head().SubClass == 1) memory_.LockCell() = 0x1C;
  if (result == StateLoad::kLoaded) {
    savedKnown_ = true;
    savedDigest_ = Digest();
  }
  // A process ended by a signal keeps what was written up to then.
  exitHook_ = files::AddExitHook([this] { Save(); });
  return true;
}

std::unique_ptr<SimChip> MakeEmptySocket() { return std::make_unique<EmptySocket>(); }

std::unique_ptr<SimChip> MakeChip(const TChipInfoHead& head, const TChipInfo& info, const ChipSetup& setup,
                                  std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<SimChip> {
    if (error) *error = why;
    return nullptr;
  };
  if (!setup.clock) return fail("a simulated chip needs a clock");
  ChipFamily family;
  if (!FamilyOf(head.ChipClass, family))
    return fail("no simulation for chip class " + std::to_string(head.ChipClass) + " (" + head.Name + ")");
  std::unique_ptr<ChipModelBase> chip;
  switch (family) {
    case ChipFamily::kAvr: chip = std::make_unique<AvrChip>(head, info, setup); break;
    case ChipFamily::kAt89s: chip = std::make_unique<At89sChip>(head, info, setup); break;
    case ChipFamily::kSpiFlash: chip = std::make_unique<SpiFlashChip>(head, info, setup); break;
  }
  std::string why;
  if (!chip->LoadState(&why)) return fail(why);
  return chip;
}

namespace {

// The catalogue entry and part description of `name`, with the fuse bits the
// description names (a fuse byte's bits without a name do not exist on the part).
bool LookUp(const std::string& name, const std::string& dataDir, TChipInfoHead& head, TChipInfo& info,
            std::array<uint8_t, 3>& namedFuseBits, std::string* error,
            std::array<ChipMemory::FuseBit, 2>* serialFuses = nullptr) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  const std::string folder = chipdb::FindDataFolder(dataDir);
  CollectingPort port;
  std::vector<TChipInfoHead> list(kChipListSize);
  chipdb::ChipSelector selector;
  chipdb::CatalogueMenu menu;
  const size_t count = chipdb::LoadCatalogue(port, folder, list, selector, menu);
  if (count == 0) return fail("no chip catalogue in " + folder + (port.messages.empty() ? "" : ": " + port.messages));
  const int index = chipdb::FindSelectorItem(selector, name);
  if (index < 0 || static_cast<size_t>(index) >= count) return fail("unknown chip '" + files::Printable(name) + "'");
  head = list[static_cast<size_t>(index)];
  info = TChipInfo{};
  chipdb::FuseDialogModel dialog;
  chipdb::CommandControls controls;
  const std::string path = folder + "/eng/" + head.XmlName;
  if (!chipdb::FileExists(path)) return fail("no part description " + path);
  if (!chipdb::LoadPartDescription(path, port, info, dialog, controls) || !port.messages.empty())
    return fail("part description " + path + ": " + port.messages);
  for (size_t k = 0; k < namedFuseBits.size(); ++k) {
    namedFuseBits[k] = 0;
    for (int b = 0; b < 8; ++b)
      if (dialog.boxes[k][static_cast<size_t>(b)].enabled) namedFuseBits[k] |= static_cast<uint8_t>(1u << b);
  }
  if (serialFuses) {
    *serialFuses = {};
    for (unsigned k = 0; k < 3; ++k) {
      for (unsigned b = 0; b < 8; ++b) {
        const std::string& caption = dialog.boxes[k][b].caption;
        const ChipMemory::FuseBit bit{k, static_cast<uint8_t>(1u << b)};
        if (caption == "RSTDISBL") (*serialFuses)[0] = bit;
        if (caption == "SPIEN") (*serialFuses)[1] = bit;
      }
    }
  }
  return true;
}

}  // namespace

bool LookUpPart(const std::string& name, const std::string& dataDir, TChipInfoHead& head, TChipInfo& info,
                std::string* error) {
  std::array<uint8_t, 3> named{};
  return LookUp(name, dataDir, head, info, named, error);
}

std::unique_ptr<SimChip> MakeChipByName(const std::string& name, const std::string& dataDir, const ChipSetup& setup,
                                        std::string* error) {
  if (strcasecmp(name.c_str(), "none") == 0) return MakeEmptySocket();
  TChipInfoHead head;
  TChipInfo info;
  std::array<uint8_t, 3> named{};
  std::array<ChipMemory::FuseBit, 2> serialFuses{};
  if (!LookUp(name, dataDir, head, info, named, error, &serialFuses)) return nullptr;
  auto chip = MakeChip(head, info, setup, error);
  // AVR fuse bits the part does not have read back as 1 (e.g. the extended
  // fuse's bits 3..7 on an ATmega328P). A byte whose description names no
  // bit at all is left alone.
  if (chip && chip->Memory() && chip->Memory()->Family() == ChipFamily::kAvr) {
    std::array<uint8_t, 3> unused{};
    for (size_t k = 0; k < unused.size(); ++k) unused[k] = named[k] ? static_cast<uint8_t>(~named[k]) : 0;
    chip->Memory()->SetUnusedFuseBits(unused);
    chip->Memory()->SetSerialProgrammingFuses(serialFuses[0], serialFuses[1]);
  }
  return chip;
}

}  // namespace quorvel::sim
