// How an operation finds its programmer: the programmers a station can reach,
// tried in search order, each for the purposes its family serves. The station
// builds its search from the programmer registry; tests and small programs use
// a ProgrammerList.
#pragma once

#include <memory>
#include <vector>

#include "quorvel/programmer.h"

namespace quorvel {

enum class Purpose : unsigned {
  Programming = 1,  // signature, memories, configuration bytes
  ImageStore = 2,   // the offline image
  PinTests = 4,     // socket and ISP pin tests
  UsbIdentity = 8,  // which USB firmware answers (the identity of a USBasp-compatible device)
};

constexpr unsigned operator|(Purpose a, Purpose b) { return static_cast<unsigned>(a) | static_cast<unsigned>(b); }
constexpr unsigned operator|(unsigned a, Purpose b) { return a | static_cast<unsigned>(b); }
constexpr bool Serves(unsigned purposes, Purpose p) { return (purposes & static_cast<unsigned>(p)) != 0; }

class ProgrammerSearch {
 public:
  virtual ~ProgrammerSearch() = default;
  // The first programmer in search order that serves `purpose` and opens;
  // null when none does. It stays open until the operation closes it.
  virtual Programmer* OpenFirst(Purpose purpose) = 0;
  // The families searched for `purpose`, in order ("hid", "usbasp", ...).
  virtual std::vector<const char*> Families(Purpose purpose) const = 0;
};

// A search over a fixed list of programmers, in the order they were added.
class ProgrammerList final : public ProgrammerSearch {
 public:
  ProgrammerList() = default;
  explicit ProgrammerList(std::unique_ptr<Programmer> programmer,
                          unsigned purposes = Purpose::Programming | Purpose::ImageStore | Purpose::PinTests) {
    Add(std::move(programmer), purposes);
  }
  ProgrammerList& Add(std::unique_ptr<Programmer> programmer,
                      unsigned purposes = Purpose::Programming | Purpose::ImageStore | Purpose::PinTests) {
    entries_.push_back({std::move(programmer), purposes});
    return *this;
  }
  Programmer* OpenFirst(Purpose purpose) override {
    for (Entry& e : entries_)
      if (Serves(e.purposes, purpose) && e.programmer->Open()) return e.programmer.get();
    return nullptr;
  }
  std::vector<const char*> Families(Purpose purpose) const override {
    std::vector<const char*> names;
    for (const Entry& e : entries_)
      if (Serves(e.purposes, purpose)) names.push_back(e.programmer->Family());
    return names;
  }

 private:
  struct Entry {
    std::unique_ptr<Programmer> programmer;
    unsigned purposes;
  };
  std::vector<Entry> entries_;
};

}  // namespace quorvel
