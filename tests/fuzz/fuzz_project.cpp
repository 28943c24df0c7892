// Project files on arbitrary bytes: opening one never reads or writes outside
// the buffers, refuses with one error box or changes nothing it should not,
// and the chip name it shows carries no control byte to a terminal.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/clock.h"
#include "core/context.h"
#include "files/project_file.h"
#include "files/safe_paths.h"
#include "tests/fuzz/fuzz_input_file.h"
#include "tests/fuzz/fuzz_support.h"

using namespace quorvel;

namespace {

// Counts boxes of every kind; a project answers no question.
class BoxPort final : public OperatorPort {
 public:
  void MessageBox(std::string_view, std::string_view, BoxIcon icon) override {
    ++(icon == BoxIcon::Error ? errors : notes);
  }
  bool QuestionBox(std::string_view, std::string_view, BoxIcon) override { fuzz::CountingPort::Fail("a question"); }
  bool InputBox(std::string_view, std::string_view, std::string&) override { fuzz::CountingPort::Fail("an input"); }
  void SetStatus(int, std::string_view) override {}
  void ProgressVisible(bool) override {}
  void ProgressMax(int) override {}
  void ProgressPosition(int) override {}
  void InsertLogLine(std::string_view, LogColour) override {}
  void Pump() override {}
  void Beep() override {}
  void SetProgramPageEnabled(bool) override {}
  int errors = 0, notes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::InputFile input;
  static VirtualClock clock;
  BoxPort port;
  ProgrammingContext ctx(port, Hardware{.clock = &clock});
  const std::string path = input.Hold(data, size);
  std::string chosen;
  const OpenResult result = OpenProject(ctx, path, [&](const std::string& name) {
    chosen = name;
    return false;  // no such chip: the operator is told
  });
  switch (result) {
    case OpenResult::Refused: fuzz::Check(port.errors == 1, "a refusal without exactly one error box"); break;
    case OpenResult::Ignored: fuzz::Check(port.errors + port.notes == 0, "a box for an ignored file"); break;
    case OpenResult::Opened:
      fuzz::Check(port.errors == 0, "an error box for an opened project");
      fuzz::Check(ctx.FlashDataLength >= 0 && ctx.EepromDataLength >= 0, "a negative data length");
      fuzz::Check(chosen.size() <= 16, "a chip name longer than the record holds");
      break;
  }
  if (size >= kProjectRecordSize) {
    const std::string name = DecodeProjectRecord(data + size - kProjectRecordSize).chipName;
    for (char c : files::Printable(name))
      fuzz::Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "a control byte in a shown name");
  }
  return 0;
}
