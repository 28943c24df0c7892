#include "cli/session.h"

#include <cstdio>

namespace quorvel::cli {

Session::Session(GlobalOptions options) : options_(std::move(options)), port_(options_.answer) {
  hardware_.clock = &realClock_;
  hardware_.libusbPath = options_.libusb;
}

Session::~Session() = default;

ProgrammingContext& Session::Context() {
  if (!context_) {
    context_ = std::make_unique<ProgrammingContext>(port_, hardware_);
    context_->ChineseUi = options_.chinese ? 1 : 0;
  }
  return *context_;
}

int Session::Finish(int status) const {
  if (status == kExitDone && port_.ErrorShown()) return kExitFailed;
  return status;
}

int UsageError(const Command& command, const std::string& why) {
  if (!why.empty()) std::fprintf(stderr, "quorvel-cli %s: %s\n", command.name, why.c_str());
  std::fprintf(stderr, "usage: quorvel-cli [options] %s %s\n", command.name, command.usage);
  return kExitUsage;
}

}  // namespace quorvel::cli
