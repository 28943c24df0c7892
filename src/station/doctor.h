// The programmer doctor: for each programmer family of the registry, what the
// system shows of it (USB devices with the programmers' ids, hidraw nodes,
// ports), what stands in the way of opening it (device modes and owners, the
// udev rules, the seat session, the groups lp and dialout, the ppdev module,
// libusb 0.1) and the command that fixes each. Every probe reads below one
// root folder, so that a test can point it at a tree of its own.
#pragma once

#include <string>
#include <vector>

namespace quorvel::station {

struct DoctorSetup {
  std::string root = "/";  // where /sys, /dev, /etc, /run, /proc and /lib are read
  std::string user;        // the user to judge for; empty: the one running
  // The rules file the package ships, for the fix that installs it; empty:
  // looked for beside the program.
  std::string shippedRules;
};

// The setup from the environment: QUORVEL_DOCTOR_ROOT (else "/") and
// QUORVEL_DOCTOR_USER (else the user running).
DoctorSetup DoctorSetupFromEnvironment();

struct DoctorSection {
  std::string title;                  // "USBasp programmer (usb:)", "System"
  std::vector<std::string> seen;      // what the system shows
  std::vector<std::string> problems;  // what stands in the way
  std::vector<std::string> fixes;     // the commands that fix them, in order
};

struct DoctorReport {
  std::vector<DoctorSection> sections;
  bool AnyProblem() const;
  // The report as text: one block a section, its lines indented.
  std::string Text() const;
};

DoctorReport RunDoctor(const DoctorSetup& setup);

}  // namespace quorvel::station
