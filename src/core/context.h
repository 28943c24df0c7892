// The programming state every device operation reads and writes: the chip
// catalogue and the selected chip, the description of the selected part, the
// device buffer with the Flash and EEPROM images, the programmer link and its
// settings, the values to write, counters and the interface language.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/operator_port.h"
#include "core/production_state.h"
#include "quorvel/cable.h"
#include "quorvel/part.h"
#include "quorvel/programmer.h"
#include "quorvel/programmer_search.h"
#include "quorvel/result.h"

namespace quorvel {

class HidBackend;
class ParallelPort;
class ProgrammingContext;
class SerialLines;

constexpr size_t kChipListSize = 500;
constexpr size_t kFlashBufferSize = 0x1000000;                              // 16 MiB
constexpr size_t kEepromBufferSize = 0x2000;                                // 8 KiB
constexpr size_t kDeviceBufferSize = kFlashBufferSize + kEepromBufferSize;  // 0x1002000

// Where the system's hardware and time come from. The front end fills it with
// real backends, or with simulated ones; the protocol code is the same for both.
struct Hardware {
  Clock* clock = nullptr;
  HidBackend* hid = nullptr;
  ParallelPort* parallel = nullptr;
  SerialLines* serial = nullptr;
  std::string libusbPath;  // empty: the system's libusb-0.1.so.4
  std::string programmerId;  // the one programmer searched (--programmer); empty: all
};

// Option controls of the main window that the operations read. The window and
// the command line set them; the core only reads them.
struct OperationOptions {
  int highVoltage = 0;       // 1: the high-voltage mode is chosen (programmers that have it)
  int speedPosition = 1;     // SetSpeed track bar, 1..5
  bool enabledXtal = false;  // ClkBox "Enabled XTAL"
  bool highSpeed = false;    // "High Speed": skip blank pages on Flash writes
  // "Pre-verify": a Flash write first compares the chip with the image and
  // neither erases nor writes a chip that already holds it.
  bool preverify = true;
};

// The hardware clock as the operations see it: every wait is cut short once
// the running operation is asked to stop.
class OperationClock final : public Clock {
 public:
  OperationClock(Clock* inner, const std::atomic<bool>& stop) : inner_(inner), stop_(stop) {}
  void DelayMs(float ms) override { inner_->DelayMsUnlessStopped(ms, stop_); }
  void DelayMsUnlessStopped(float ms, const std::atomic<bool>& stop) override {
    if (!stop.load(std::memory_order_relaxed)) DelayMs(ms);
  }
  int DelayUs(int32_t us) override { return inner_->DelayUs(us); }
  int32_t CalibrateDelayLoop() override { return inner_->CalibrateDelayLoop(); }
  uint64_t NowNs() const override { return inner_->NowNs(); }
  bool Stopping() const override { return stop_.load(std::memory_order_relaxed); }

 private:
  Clock* inner_;
  const std::atomic<bool>& stop_;
};

// Who may touch a context while an operation runs: the thread that runs it
// (the worker) owns the context; any other thread may only call RequestStop
// and Running. See operator_port.h for the whole contract.
class ProgrammingContext {
 public:
  ProgrammingContext(OperatorPort& port, Hardware hardware);
  ~ProgrammingContext();
  ProgrammingContext(const ProgrammingContext&) = delete;
  ProgrammingContext& operator=(const ProgrammingContext&) = delete;

  // The front end's port. Error boxes shown through it during an operation
  // also become the operation's result (see LastResult).
  OperatorPort& Port() { return recorder_; }
  // The hardware clock, with waits that end early when a stop is requested.
  Clock& Time() { return clock_; }
  const Hardware& Devices() const { return hardware_; }

  // Asks the running operation to stop at its next checkpoint (between
  // transfers, in busy polls, inside longer waits). Safe from any thread and
  // from a signal handler. Ask only while Running(): a request still pending
  // when an operation ends is dropped with it.
  void RequestStop() { stop_.store(true, std::memory_order_relaxed); }
  bool StopRequested() const { return stop_.load(std::memory_order_relaxed); }
  // True while an operation runs (a second one is refused as busy).
  bool Running() const { return running_.load(); }

  // Text in the interface language.
  const char* T(const struct Text& text) const;

  // The result of the operation that ran last on this context (the one
  // OperationFrame::Run returned). Read it only when no operation runs.
  const Result& LastResult() const { return result_; }
  // Records why the running operation fails: the first error noted wins (it
  // is the cause; later boxes are its consequences). The operations call it
  // where they show their error box.
  void NoteError(ErrorCode code, const struct Text& text, std::optional<uint32_t> address = {});
  void NoteError(ErrorCode code, std::string en, std::string zh, std::optional<uint32_t> address = {});

  std::span<uint8_t> FlashBuffer() { return {DeviceBuffer.get(), kFlashBufferSize}; }
  std::span<uint8_t> EepromBuffer() { return {DeviceBuffer.get() + kFlashBufferSize, kEepromBufferSize}; }

  // Catalogue and selection.
  std::vector<TChipInfoHead> ChipList;   // exactly kChipListSize entries
  TChipInfoHead* CurrentChip = nullptr;  // entry 0 until the first selection
  // True once a selection pointed CurrentChip at a real catalogue entry; false
  // while the catalogue is empty or the saved index lies outside it. Device
  // commands refuse to run without it (chipdb's RequireChip).
  bool ChipSelected = false;
  int32_t SelectedChipIndex = 0;
  TChipInfo ChipInfo;

  // Buffers.
  std::unique_ptr<uint8_t[]> DeviceBuffer;
  int32_t FlashDataLength = 0;
  int32_t EepromDataLength = 0;
  std::string FlashFileName, EepromFileName;
  int32_t FlashReloadPending = 0, EepromReloadPending = 0;

  // Programmer link.
  int32_t BitDelayUs = 2;
  // The bit-bang cable tried after the USB programmers, as the front end
  // configured it (quorvel/cable.h).
  CableConfig Cable;
  int32_t IsHvModel = 0;
  // The device kind the last USBasp-compatible programmer opened reported
  // (1 "ROVerev", 2 "USBasp", 3 "RUDura"); 0 when the last connection was
  // no such device.
  int32_t UsbDeviceKind = 0;
  OperationOptions Options;
  // Where operations find their programmer (the station's registry, or a
  // fixed list); null: no programmer can be reached in this build.
  std::unique_ptr<ProgrammerSearch> Programmers;
  // The programmer the running operation opened; null outside a connection.
  Programmer* Active() const { return active_; }

  // The signature the last operation's signature check read, if it read one.
  std::optional<std::array<uint8_t, 3>> LastSignature;
  // The fuse dialog's calibration labels Calib0..Calib3, set by ReadCalibration.
  std::array<std::string, 4> CalibLabels{};

  // Values to write.
  std::array<uint8_t, 3> PreFuseValues{};
  std::array<uint8_t, 3> FuseWriteValues{};
  uint8_t LockWriteValue = 0xFF;

  // True when the last Flash, EEPROM, fuse or lock write found the chip
  // already holding what it was to write, and wrote nothing.
  bool NothingWritten = false;
  // The phase progress events report (core/progress.h).
  ProgressPhase Phase = ProgressPhase::Read;
  int64_t PhaseTotal = 0;
  uint64_t PhaseStartNs = 0;

  // Counters and times.
  int32_t WriteCounter = 1;
  double StartTime = 0, EndTime = 0;  // seconds, local time of day

  int32_t ChineseUi = 0;

  // Serial number and calibration insertion (serial_calib.h).
  int32_t SerialAddress = 0;
  uint32_t SerialNumber = 0;
  std::array<int32_t, 4> CalibAddress{};
  std::array<int32_t, 4> CalibSetting{};
  SerialMarks Serial;

  // The Auto panel (auto_sequence.h): the boxes checked, and those the part
  // description leaves enabled.
  AutoBoxes AutoChecked;
  AutoBoxes AutoEnabled = AllBoxes();
  // The offline image's programming count: "Count" (ImageCountLimited) and its spin edit.
  bool ImageCountLimited = false;
  int32_t ImageCount = 0;
  // The headers of the last offline image written or read (image_data.h).
  std::array<uint8_t, 32> HidImageHeader{};
  std::array<uint8_t, 28> DriverImageHeader{};
  // How the Auto sequence's Reload step loads a buffer file again (the front
  // end's Load Flash / Load Eeprom); empty: nothing is reloaded.
  std::function<void(ProgrammingContext&, bool eeprom)> ReloadFile;

 private:
  // Passes everything to the front end's port and keeps the first error box
  // of an operation as its result when the operation noted none itself.
  class RecordingPort final : public OperatorPort {
   public:
    RecordingPort(OperatorPort& inner, ProgrammingContext& ctx) : inner_(inner), ctx_(ctx) {}
    void MessageBox(std::string_view caption, std::string_view text, BoxIcon icon) override;
    bool QuestionBox(std::string_view caption, std::string_view text, BoxIcon icon) override {
      return inner_.QuestionBox(caption, text, icon);
    }
    bool InputBox(std::string_view caption, std::string_view prompt, std::string& answer) override {
      return inner_.InputBox(caption, prompt, answer);
    }
    void SetStatus(int panel, std::string_view text) override { inner_.SetStatus(panel, text); }
    void ProgressVisible(bool visible) override { inner_.ProgressVisible(visible); }
    void ProgressMax(int max) override { inner_.ProgressMax(max); }
    void ProgressPosition(int position) override { inner_.ProgressPosition(position); }
    void PhaseProgress(const ProgressEvent& event) override { inner_.PhaseProgress(event); }
    void InsertLogLine(std::string_view line, LogColour colour) override { inner_.InsertLogLine(line, colour); }
    void Pump() override { inner_.Pump(); }
    void Beep() override { inner_.Beep(); }
    void SetProgramPageEnabled(bool enabled) override { inner_.SetProgramPageEnabled(enabled); }

   private:
    OperatorPort& inner_;
    ProgrammingContext& ctx_;
  };

  friend class OperationFrame;
  friend bool ConnectProgrammer(ProgrammingContext& ctx);
  friend void EndOperation(ProgrammingContext& ctx);
  friend bool CancelPoint(ProgrammingContext& ctx);
  friend Programmer* OpenProgrammer(ProgrammingContext& ctx, Purpose purpose);
  friend bool PrepareCable(ProgrammingContext& ctx);

  OperatorPort& port_;
  RecordingPort recorder_{port_, *this};
  Result result_;
  bool recording_ = false;  // an operation runs on this thread and records its errors
  Hardware hardware_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  OperationClock clock_{hardware_.clock, stop_};
  // Within an operation: the target is in programming mode; a checkpoint saw
  // the stop request.
  bool connected_ = false;
  Programmer* active_ = nullptr;
  bool cableRefused_ = false;  // the cable's settings were refused during the search
  bool cancelled_ = false;
};

// The one's-complement sum of Internet protocols (RFC 1071) over little-endian
// 16-bit words; an odd last byte counts as a word with high byte 0. Empty: FFFF.
uint16_t BufferChecksum(const uint8_t* buffer, size_t length);

}  // namespace quorvel
