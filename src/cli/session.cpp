/*
 * Builds the station configuration from the parsed options and runs a Session, which holds the
 * options, the terminal port that every message and question goes through, and the station with
 * its programming context. A command may call OpenHardware for real or simulated hardware;
 * otherwise Station() builds one without hardware on first use. Stop requests from a signal
 * handler reach the running operation through atomic pointers, and Finish settles the exit status
 * and releases the station.
 */
#include "cli/session.h"

#include <cstdio>
#include <cstdlib>

#include "files/safe_paths.h"

namespace quorvel::cli {

bool PinsAreSerial(const GlobalOptions& o) {
  return o.cable == "serial" || (o.simulate && *o.simulate == "serial") || o.programmer.rfind("serial:", 0) == 0;
}

station::StationConfig StationConfigFor(const GlobalOptions& o, bool withHardware) {
  station::StationConfig config;
  config.dataDir = o.dataDir;
  config.chinese = o.chinese;
  config.hardware = withHardware ? station::HardwareChoice::Real : station::HardwareChoice::None;
  // Simulation is set up only when hardware is asked for; without hardware the config carries just
  // the data folder and the language.
  if (withHardware && o.simulate)
    station::SimulateFromOptions(config, *o.simulate, o.chip, o.simChip, o.simState, o.dataDir);
  if (!withHardware) return config;
  config.libusbPath = o.libusb;
  // The cable kind follows --cable and is 0 when --cable was not given.
  config.cables.cableKind = o.cable == "lpt" ? 4 : o.cable == "serial" ? 5 : 0;
  if (!o.lpt.empty()) config.cables.parallelPort = o.lpt;
  if (!o.serialPort.empty()) config.cables.serialPort = o.serialPort;
  station::CableSettings& c = config.cables;
  // Only the chosen cable's pins and inverted lines are written. Values still at -1, and all of
  // the other cable's fields, keep the CableSettings defaults.
  const bool serial = PinsAreSerial(o);
  auto pin = [](int value, int& field) {
    if (value >= 0) field = value;
  };
  pin(o.pinReset, serial ? c.serialReset : c.lptReset);
  pin(o.pinMosi, serial ? c.serialMosi : c.lptMosi);
  pin(o.pinSck, serial ? c.serialSck : c.lptSck);
  pin(o.pinMiso, serial ? c.serialMiso : c.lptMiso);
  pin(o.invert, serial ? c.serialInvert : c.lptInvert);
  // Register values are passed on as the text the options hold, e.g. "0x04"; empty text keeps the
  // default.
  auto text = [](const std::string& value, std::string& field) {
    if (!value.empty()) field = value;
  };
  text(o.lptDataBegin, c.portBegin);
  text(o.lptControlBegin, c.ctrlBegin);
  text(o.lptDataEnd, c.portEnd);
  text(o.lptControlEnd, c.ctrlEnd);
  config.programmerId = o.programmer;
  return config;
}

// port_ is built from options_.answer. This works because options_ is declared before port_ and so
// is moved in first.
Session::Session(GlobalOptions options) : options_(std::move(options)), port_(options_.answer) {
  port_.SetForceSignature(options_.forceSignature);
}

Session::~Session() { Use(nullptr); }

void Session::Use(std::unique_ptr<station::Station> station) {
  // The context pointer is swapped before the old station is destroyed, so a signal handler
  // reading it afterwards does not see the old station's context.
  context_ = station ? &station->Context() : nullptr;
  station_ = std::move(station);
}

int Session::OpenHardware(const Command& command) {
  station::StationConfig config = StationConfigFor(options_, true);
  // The simulation reports into simReport_, a member that outlives the station.
  config.simulation.report = &simReport_;
  station::BuildResult built = station::Station::Build(config, port_);
  switch (built.error) {
    // -1 means the station stands and the command goes on.
    case station::BuildError::None: Use(std::move(built.station)); return -1;
    case station::BuildError::Unavailable: return UsageError(command, built.message);
    case station::BuildError::SimulationSetup:
      std::fprintf(stderr, "quorvel-cli: %s\n", built.message.c_str());
      return kExitFailed;
  }
  // Reached only for a BuildError value the switch does not list.
  return kExitFailed;
}

station::Station& Session::Station() {
  if (!station_) {
    station::BuildResult built = station::Station::Build(StationConfigFor(options_, false), port_);
    Use(std::move(built.station));  // without hardware nothing can fail
  }
  return *station_;
}

std::string Session::LastErrorCode() {
  if (!station_) return {};
  const Result& result = station_->Context().LastResult();
  return result.code == ErrorCode::None ? std::string() : ErrorCodeName(result.code);
}

bool Session::StopRunningOperation() {
  // A gang's stop hook is asked first. When it stops nothing, the single station's running
  // operation is asked instead.
  if (const std::function<bool()>* stop = alsoStop_.load(); stop && (*stop)()) return true;
  ProgrammingContext* context = context_.load();
  if (!context || !context->Running()) return false;
  context->RequestStop();
  return true;
}

int Session::Finish(int status) {
  // A command that returned success but showed an error box still fails.
  if (status == kExitDone && port_.ErrorShown()) status = kExitFailed;
  // A cable whose port could not be had: which port, and why.
  if (status != kExitDone && station_) {
    const std::string problem = station_->CableProblem();
    if (!problem.empty()) std::fprintf(stderr, "quorvel-cli: %s\n", problem.c_str());
  }
  // The station is released before simReport_ is read, so whatever its release reports about
  // saving the simulated chip is seen below.
  Use(nullptr);
  if (!simReport_.saveFailed.empty()) {
    std::fprintf(stderr, "quorvel-cli: %s\n", simReport_.saveFailed.c_str());
    if (status == kExitDone) status = kExitFailed;
  }
  return status;
}

int CheckOutputFile(const Command& command, const std::string& path) {
  std::string why;
  if (files::CheckOutput(path, files::OutputUse::kFileOrDevice, &why)) return -1;
  std::fprintf(stderr, "quorvel-cli %s: cannot write %s: %s\n", command.name, path.c_str(), why.c_str());
  return kExitFailed;
}

int UsageError(const Command& command, const std::string& why) {
  if (!why.empty()) std::fprintf(stderr, "quorvel-cli %s: %s\n", command.name, why.c_str());
  std::fprintf(stderr, "usage: quorvel-cli [options] %s %s\n", command.name, command.usage);
  return kExitUsage;
}

}  // namespace quorvel::cli
