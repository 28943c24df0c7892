// File commands: convert a firmware image between formats, and show the
// checksum of an image as the BUFFER page does.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/chip_select.h"
#include "cli/options.h"
#include "cli/session.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/texts.h"
#include "files/buffer_files.h"
#include "files/line_reader.h"

namespace quorvel::cli {
namespace {

// File commands drive no device, so their context gets a clock that never
// spins: it spares them the delay-loop measurement at construction.
struct FileContext {
  explicit FileContext(Session& session) : context(session.Port(), Hardware{.clock = &clock}) {
    context.ChineseUi = session.Options().chinese ? 1 : 0;
  }
  VirtualClock clock;
  ProgrammingContext context;
};

// The Intel HEX and S-record readers pass over a file they cannot open without
// a word, as the window does. Here that would turn a mistyped name into an
// empty output and success, so a load that gave nothing and said nothing is
// checked: an input that cannot be opened is an error.
void ReportUnopenedInput(Session& session, ProgrammingContext& ctx, const std::string& path, int32_t loaded) {
  if (loaded != 0 || session.Port().ErrorShown()) return;
  const int fd = files::OpenForReading(path);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  ShowCantOpenFile(ctx, path, errno);
}

// The requested output was not produced: say so after whatever box told why.
int NothingWritten(const Command& self, const std::string& output) {
  std::fprintf(stderr, "quorvel-cli %s: nothing written to %s\n", self.name, output.c_str());
  return kExitFailed;
}

}  // namespace

int RunConvert(Session& session, const std::vector<std::string>& args) {
  const Command& self = *FindCommand("convert");
  bool eeprom = false;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (!IsCommandOption(session, args, i)) files.push_back(word);
    else if (word == "--eeprom") eeprom = true;
    else return UsageError(self, "unknown option " + word);
  }
  if (files.size() != 2) return UsageError(self, "needs an input and an output file");
  if (const int status = CheckOutputFile(self, files[1]); status >= 0) return status;

  FileContext file(session);
  ProgrammingContext& ctx = file.context;
  if (eeprom) LoadEepromChosenFile(ctx, files[0]);
  else LoadFlashChosenFile(ctx, files[0]);
  const int32_t length = eeprom ? ctx.EepromDataLength : ctx.FlashDataLength;
  ReportUnopenedInput(session, ctx, files[0], length);
  // Nothing is written after a failed load; a declined overwrite produces no
  // output either, and a script must not take that for a conversion.
  if (session.Port().ErrorShown()) return NothingWritten(self, files[1]);
  const uint8_t* data = eeprom ? ctx.EepromBuffer().data() : ctx.FlashBuffer().data();
  if (SaveBufferFile(ctx, files[1], data, static_cast<size_t>(length)) != SaveResult::Saved)
    return NothingWritten(self, files[1]);
  return kExitDone;
}

int RunChecksum(Session& session, const std::vector<std::string>& args) {
  const Command& self = *FindCommand("checksum");
  if (args.size() != 1 || IsCommandOption(session, args, 0)) return UsageError(self, args.empty() ? "needs a file" : "");

  // With --chip the size label shows that part's Flash size; without, 0.
  std::optional<FileContext> own;
  ProgrammingContext* ctx = nullptr;
  if (!session.Options().chip.empty()) {
    int status = kExitDone;
    if (!SelectChipFromOptions(session, &status)) return status;
    ctx = &session.Context();
  } else {
    own.emplace(session);
    ctx = &own->context;
  }
  ctx->FlashFileName = args[0];
  const FlashLabels labels = LoadFlashFile(*ctx, ctx->FlashFileName);
  ReportUnopenedInput(session, *ctx, ctx->FlashFileName, ctx->FlashDataLength);
  std::printf("%s\n%s\n", labels.size.text.c_str(), labels.checksum.c_str());
  std::fflush(stdout);
  return session.Port().ErrorShown() ? kExitFailed : kExitDone;
}

}  // namespace quorvel::cli
