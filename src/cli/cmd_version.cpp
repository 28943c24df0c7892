#include <cstdio>

#include "cli/session.h"

namespace quorvel::cli {

int RunVersion(Session&, const std::vector<std::string>&) {
  std::printf("quorvel-cli %s\n", QUORVEL_VERSION);
  return kExitDone;
}

}  // namespace quorvel::cli
