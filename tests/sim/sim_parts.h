// Parts for the chip-model tests, built by hand from their datasheets (so a
// mistake in the shipped database cannot hide one in the models), and a few
// helpers to talk to a chip byte by byte.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/clock.h"
#include "core/context.h"
#include "sim/chip_factory.h"

namespace quorvel::sim::test {

using Reply = std::array<uint8_t, 4>;

struct Part {
  TChipInfoHead head;
  TChipInfo info;
};

inline void StandardFuses(TChipInfo& info, uint8_t count) {
  info.FuseCount = count;
  info.FuseRCMD[0] = {0x50, 0x00, 0x00, 0x00};
  info.FuseRCMD[1] = {0x58, 0x08, 0x00, 0x00};
  info.FuseRCMD[2] = {0x50, 0x08, 0x00, 0x00};
  info.FuseWCMD[0] = {0xAC, 0xA0, 0x00, 0x00};
  info.FuseWCMD[1] = {0xAC, 0xA8, 0x00, 0x00};
  info.FuseWCMD[2] = {0xAC, 0xA4, 0x00, 0x00};
  info.FuseRPos = 3;
  info.FuseWPos = 3;
  info.LockRCMD = {0x58, 0x00, 0x00, 0x00};
  info.LockRPos = 3;
  info.LockWCMD = {0xAC, 0xE0, 0x00, 0x00};
  info.LockWPos = 3;
}

// ATmega328P: 32 KiB in 64-word pages, 1 KiB EEPROM in 4-byte pages, three fuses.
inline Part Atmega328p() {
  Part p;
  p.head = {"ATmega328P", 1, 0, 0, 5, 32768, 128, "ATmega328P.xml"};
  p.info.EepromSize = 1024;
  p.info.EepromPageSize = 4;
  p.info.WD_Flash = 5;
  p.info.WD_EEPROM = 4;
  p.info.WD_ERASE = 9;
  p.info.WD_FUSE = 5;
  p.info.WD_LOCK = 5;
  p.info.Signature = {0x1E, 0x95, 0x0F};
  p.info.CalibMask = 1;
  StandardFuses(p.info, 3);
  p.info.FuseDefault = {0x62, 0xD9, 0xFF};
  p.info.FuseProgMask = {0xFF, 0xDF, 0xFF};  // SPIEN is out of reach of serial programming
  return p;
}

// ATmega2560: 256 KiB in 128-word pages (extended address byte), 4 KiB EEPROM.
inline Part Atmega2560() {
  Part p = Atmega328p();
  p.head = {"ATmega2560", 1, 0, 0, 0, 262144, 256, "ATmega2560.xml"};
  p.info.EepromSize = 4096;
  p.info.EepromPageSize = 8;
  p.info.Signature = {0x1E, 0x98, 0x01};
  return p;
}

// ATtiny12: 1 KiB written byte by byte (no pages), 64 bytes EEPROM, one fuse,
// lock bits in instruction byte 1.
inline Part Attiny12() {
  Part p;
  p.head = {"ATtiny12", 1, 0, 0, 1, 1024, 0, "ATtiny12.xml"};
  p.info.EepromSize = 64;
  p.info.WD_Flash = 20;
  p.info.WD_EEPROM = 20;
  p.info.WD_ERASE = 20;
  p.info.WD_FUSE = 9;
  p.info.WD_LOCK = 9;
  p.info.Signature = {0x1E, 0x90, 0x05};
  p.info.FuseCount = 1;
  p.info.FuseRCMD[0] = {0x50, 0x00, 0x00, 0x00};
  p.info.FuseWCMD[0] = {0xAC, 0xA0, 0x00, 0x00};
  p.info.FuseRPos = 3;
  p.info.FuseWPos = 3;
  p.info.FuseDefault = {0x52, 0xFF, 0xFF};
  p.info.LockRCMD = {0x58, 0x00, 0x00, 0x00};
  p.info.LockRPos = 3;
  p.info.LockWCMD = {0xAC, 0xF9, 0x00, 0x00};
  p.info.LockWPos = 1;
  return p;
}

// AT89S51: 4 KiB, byte writes, signature 1E 51 06.
inline Part At89s51() {
  Part p;
  p.head = {"AT89S51", 1, 1, 0, 3, 4096, 0, "AT89S51.xml"};
  p.info.WD_Flash = 1;
  p.info.WD_LOCK = 50;
  p.info.WD_ERASE = 500;
  p.info.Signature = {0x1E, 0x51, 0x06};
  p.info.LockRCMD = {0x24, 0x00, 0x00, 0x00};
  p.info.LockRPos = 3;
  p.info.LockWCMD = {0xAC, 0xE3, 0x00, 0x00};
  p.info.LockWPos = 1;
  return p;
}

// AT89S8253: 12 KiB, 2 KiB data EEPROM, signature 1E 73 01 at 30H..32H, user fuses.
inline Part At89s8253() {
  Part p = At89s51();
  p.head = {"AT89S8253", 1, 1, 1, 3, 12288, 0, "AT89S8253.xml"};
  p.info.EepromSize = 2048;
  p.info.EepromPageSize = 32;
  p.info.WD_Flash = 5;
  p.info.WD_EEPROM = 10;
  p.info.Signature = {0x1E, 0x73, 0x01};
  p.info.FuseCount = 1;
  p.info.FuseRCMD[0] = {0x21, 0x00, 0x00, 0x00};
  p.info.FuseRPos = 3;
  p.info.FuseWCMD[0] = {0xAC, 0x10, 0x00, 0x00};
  p.info.FuseWPos = 1;
  p.info.FuseDefault = {0xFF, 0xFF, 0xFF};
  p.info.LockWCMD = {0xAC, 0xE7, 0x00, 0x00};
  return p;
}

// W25Q32: 4 MiB in 256-byte pages, JEDEC id EF 40 16.
inline Part W25q32() {
  Part p;
  p.head = {"W25Q32", 3, 8, 0, 0, 4 * 1024 * 1024, 256, "W25Q32.xml"};
  p.info.WD_Flash = 3;
  p.info.WD_LOCK = 15;
  p.info.WD_ERASE = 50000;
  p.info.Signature = {0xEF, 0x40, 0x16};
  p.info.LockRCMD = {0x05, 0, 0, 0};
  p.info.LockRPos = 1;
  p.info.LockWCMD = {0x01, 0, 0, 0};
  p.info.LockWPos = 1;
  return p;
}

// SST25VF016B: 2 MiB, byte program, protected at power-up, JEDEC id BF 25 41.
inline Part Sst25vf016b() {
  Part p = W25q32();
  p.head = {"SST25VF016B", 3, 8, 1, 0, 2 * 1024 * 1024, 256, "SST25VF016B.xml"};
  p.info.WD_LOCK = 0;
  p.info.WD_ERASE = 1000;
  p.info.Signature = {0xBF, 0x25, 0x41};
  return p;
}

inline std::unique_ptr<SimChip> Make(const Part& part, Clock& clock, const FaultPlan* faults = nullptr,
                                     const std::string& stateFile = {}) {
  ChipSetup setup;
  setup.clock = &clock;
  setup.faults = faults;
  setup.stateFile = stateFile;
  return MakeChip(part.head, part.info, setup);
}

// One four-byte instruction.
inline Reply Isp(SpiChip& chip, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return {chip.Transfer(b0), chip.Transfer(b1), chip.Transfer(b2), chip.Transfer(b3)};
}

// AVR: a positive RESET pulse with SCK low, then programming enable.
inline Reply EnterAvr(SpiChip& chip) {
  chip.SetReset(true);
  chip.SetReset(false);
  return Isp(chip, 0xAC, 0x53, 0x00, 0x00);
}

// AT89S: RST taken high, then programming enable.
inline Reply EnterAt89s(SpiChip& chip) {
  chip.SetReset(false);
  chip.SetReset(true);
  return Isp(chip, 0xAC, 0x53, 0x00, 0x00);
}

}  // namespace quorvel::sim::test
