// The bit-bang ISP engine both passive cables share: the PC clocks the
// target's serial-programming interface itself by toggling port lines. It is
// written once over four line operations (MOSI, SCK, RESET out, MISO in); the
// parallel-port and the serial-port cable only supply those, their own open,
// initialize and close, and the one figure in which they differ (the wait
// after an EEPROM byte).
//
// Bit timing: every wait of d is DelayUs(BitDelayUs) of the context (set at
// each connect from the speed position); millisecond waits are the context's
// clock, so they end early when the operation is asked to stop. The byte,
// enable and poll loops check for a stop between steps as well.
#pragma once

#include <cstdint>

namespace quorvel {

class ProgrammingContext;

namespace bitbang {

// The four line operations of a cable, in the levels the target sees.
class IspLines {
 public:
  virtual ~IspLines() = default;
  virtual void SetMosi(bool level) = 0;
  virtual void SetSck(bool level) = 0;
  // The RESET line; which level holds the chip in reset is the cable's business.
  virtual void SetReset(bool level) = 0;
  virtual bool ReadMiso() = 0;
  // True once a line change or a port access failed since the cable was
  // opened or initialized: what went to the chip or came from it since then
  // cannot be trusted, and the transfer in progress has failed.
  virtual bool LinesFailed() const = 0;
};

class IspEngine {
 public:
  // `eepromWaitMs`: the cable's wait after an EEPROM byte (10 ms parallel,
  // 5 ms serial); the part's own EEPROM write time is waited when longer.
  IspEngine(ProgrammingContext& context, IspLines& lines, int eepromWaitMs);

  // The chip class of an enable argument (its low seven bits): 0 selects the
  // AVR instruction forms, anything else the AT89S forms. Also forgets the
  // extended address the chip holds: a reset is not known to clear it, so it
  // goes out before the first access of every connection.
  void Remember(int enable);
  int ChipClass() const { return chipClass_; }

  // After the last reset edge of initialize: the time the datasheets ask for
  // before the first Programming Enable (AVR 20 ms after RESET goes low,
  // AT89S 10 ms after RST goes high), and never less than the part's WD_RESET.
  void WaitAfterReset();

  // Most significant bit first; MISO is sampled before the rising SCK edge.
  uint8_t ShiftByte(uint8_t out);
  // The cmd slot: reply[i] is the byte clocked in while instruction[i] went
  // out. 1, or 0 when a line change or port access failed.
  int Cmd(const uint8_t instruction[4], uint8_t reply[4]);
  // Up to 32 tries of AC 53 00 00 with one extra SCK pulse after each failed
  // one; 1 when the target answered (0x53 echo or 0x69), else 0.
  int ProgramEnable();

  // The paged_load and paged_write slots.
  int PagedLoad(uint8_t* buffer, uint8_t memory, int length, int address);
  int PagedWrite(const uint8_t* buffer, uint8_t memory, int page, int length, int address, uint8_t flags);

 private:
  bool Stopping() const;
  void WaitBit();
  void ClockPulse();
  uint8_t Exchange(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
  // AVR parts above 128 KiB: the extended address byte the chip needs for `address`.
  void SelectExtendedAddress(int address);
  uint8_t ReadProgramByte(int address);
  // False when the chip was still busy after the poll's bound, or a line failed.
  bool WriteProgramByte(uint8_t value, int address, bool poll);
  bool WritePage(int address, uint8_t expected);
  // The host side of every completion poll. `read` reads the chip once and
  // tells Done, Busy or Wrong (finished with other content). Time is taken
  // before each read: only a busy read that began after `boundNs` from the
  // first one fails the poll, so a read that was held up past the bound (the
  // process descheduled while the chip was still busy) is simply read again.
  enum class PollRead { kDone, kBusy, kWrong };
  template <class Read>
  bool Poll(uint64_t boundNs, Read read);
  void WriteEepromByte(uint8_t value, int address);
  int WaitMs(int figureMs, uint16_t partMs) const;

  ProgrammingContext& ctx_;
  IspLines& lines_;
  const int eepromWaitMs_;
  int chipClass_ = 0;
  // The extended address byte the chip holds; -1 until it has been sent in
  // this connection.
  int extended_ = -1;
};

}  // namespace bitbang
}  // namespace quorvel
