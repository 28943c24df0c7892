/*
 * Diagnoses why each registered programmer family can or cannot be opened. Every probe goes
 * through System, which reads files, folders and device nodes below a chosen root and decides
 * access for one user from that root's passwd and group files. For each family, RunDoctor collects
 * udev rules, attached USB and hidraw devices, ports, the logind seat, group membership and
 * libraries. Each finding goes into a section's seen, problems or fixes lists. AddFix keeps the
 * fixes free of duplicates and in order, and Text lays the sections out.
 */
#include "station/doctor.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "chipdb/data_folder.h"
#include "station/station.h"

namespace quorvel::station {
namespace {

namespace fs = std::filesystem;

// A USB vendor:product pair in lowercase hex, because every comparison below is done on lowercased
// text. `what` is the label printed with it.
struct UsbId {
  const char* vendor;
  const char* product;
  const char* what;
};
// The USB identities of each family (the udev rules file names the same).
constexpr UsbId kHidIds[] = {{"03eb", "c8b4", "HID programmer"}, {"03eb", "c9b4", "its boot loader"}};
constexpr UsbId kUsbaspIds[] = {{"03eb", "c7b4", "the maker's USB firmware"}, {"16c0", "05dc", "USBasp"}};

// The folders udev reads rules from; rules elsewhere do nothing.
constexpr const char* kRuleFolders[] = {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d",
                                        "/lib/udev/rules.d"};
constexpr const char* kRulesName = "70-quorvel.rules";

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// Reads the system below root_ and judges access as the chosen user would get it. Its accounts are
// read once, at construction.
class System {
 public:
  explicit System(const DoctorSetup& setup) : root_(setup.root.empty() ? "/" : setup.root) { ReadAccounts(setup); }

  // Maps an absolute path under the root. For example, root "/t" turns "/etc/passwd" into
  // "/t/etc/passwd".
  std::string Path(const std::string& absolute) const {
    return root_ == "/" ? absolute : (fs::path(root_) / absolute.substr(1)).string();
  }
  // Returns the whole file. When the file cannot be opened nothing is streamed, so the text is
  // empty.
  std::string Read(const std::string& absolute) const {
    std::ifstream in(Path(absolute));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Exists(const std::string& absolute) const {
    std::error_code ec;
    return fs::exists(Path(absolute), ec);
  }
  // The names in a folder, sorted.
  std::vector<std::string> List(const std::string& absolute) const {
    std::vector<std::string> names;
    std::error_code ec;
    // A missing or unreadable folder yields an empty list. An error partway through keeps the
    // names gathered so far.
    for (fs::directory_iterator it(Path(absolute), ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  const std::string& User() const { return user_; }
  bool IsRoot() const { return uid_ == 0; }
  // Takes the group's gid from /etc/group and checks it against the user's primary and
  // supplementary gids.
  bool InGroup(const std::string& name) const {
    const auto it = gidByName_.find(name);
    return it != gidByName_.end() && std::find(gids_.begin(), gids_.end(), it->second) != gids_.end();
  }
  std::string GroupNames() const {
    std::string text;
    for (unsigned gid : gids_) {
      const auto it = groupNames_.find(gid);
      text += (text.empty() ? "" : ", ") + (it != groupNames_.end() ? it->second : std::to_string(gid));
    }
    return text;
  }
  unsigned Uid() const { return uid_; }

  // A device node: its owner, group and mode, and whether the user may read
  // and write it ("" when there is no such node).
  struct Node {
    bool exists = false, usable = false;
    std::string text;  // "/dev/hidraw2 (root:root 0600)"
  };
  // Reports the node's owner, group and mode, and whether the user may both read and write it.
  Node Look(const std::string& absolute) const {
    Node node;
    struct stat st {};
    if (::stat(Path(absolute).c_str(), &st) != 0) return node;
    node.exists = true;
    const auto owner = userNames_.find(st.st_uid);
    const auto group = groupNames_.find(st.st_gid);
    char mode[8];
    // The mode is shown as four octal digits, such as "0660", with setuid, setgid and sticky bits
    // included.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    node.text = absolute + " (" + (owner != userNames_.end() ? owner->second : std::to_string(st.st_uid)) + ":" +
                (group != groupNames_.end() ? group->second : std::to_string(st.st_gid)) + " " + mode + ")";
    // Follows the Unix rule: root may always open the node, the owner gets the owner bits, a group
    // member gets the group bits, and everyone else gets the other bits. For example, root:plugdev
    // 0660 is usable for a member of plugdev.
    if (uid_ == 0) node.usable = true;
    else if (st.st_uid == uid_) node.usable = (st.st_mode & 0600) == 0600;
    else if (std::find(gids_.begin(), gids_.end(), st.st_gid) != gids_.end()) node.usable = (st.st_mode & 060) == 060;
    else node.usable = (st.st_mode & 06) == 06;
    // On the running system the access lists udev's uaccess tag sets count too.
    if (root_ == "/" && uid_ == ::getuid() && !node.usable) node.usable = ::access(absolute.c_str(), R_OK | W_OK) == 0;
    return node;
  }

 private:
  // The user is setup.user, else the running uid's passwd name, else $USER. The uid and gids then
  // come from the passwd and group files under the root, not from the process.
  void ReadAccounts(const DoctorSetup& setup) {
    std::string name = setup.user;
    if (name.empty()) {
      if (const passwd* pw = ::getpwuid(::getuid())) name = pw->pw_name;
      else if (const char* env = std::getenv("USER")) name = env;
    }
    user_ = name;
    bool found = false;
    std::istringstream passwdLines(Read("/etc/passwd"));
    for (std::string line; std::getline(passwdLines, line);) {
      std::vector<std::string> f = Fields(line);
      if (f.size() < 4) continue;
      const unsigned uid = static_cast<unsigned>(std::strtoul(f[2].c_str(), nullptr, 10));
      userNames_[uid] = f[0];
      // Only the first passwd line with the name sets the uid and primary gid. Every line feeds
      // userNames_.
      if (f[0] == name && !found) {
        found = true;
        uid_ = uid;
        gids_.push_back(static_cast<unsigned>(std::strtoul(f[3].c_str(), nullptr, 10)));
      }
    }
    // The process ids are a fallback only for the running user. A named user missing from passwd
    // keeps uid -1 and no primary gid.
    if (!found && setup.user.empty()) {
      uid_ = ::getuid();
      gids_.push_back(::getgid());
    }
    std::istringstream groupLines(Read("/etc/group"));
    for (std::string line; std::getline(groupLines, line);) {
      std::vector<std::string> f = Fields(line);
      if (f.size() < 3) continue;
      const unsigned gid = static_cast<unsigned>(std::strtoul(f[2].c_str(), nullptr, 10));
      groupNames_[gid] = f[0];
      gidByName_[f[0]] = gid;
      // The fourth field lists the group's members separated by commas. A match adds that gid
      // once, on top of the primary one.
      std::istringstream members(f.size() > 3 ? f[3] : "");
      for (std::string member; std::getline(members, member, ',');)
        if (Trim(member) == name && std::find(gids_.begin(), gids_.end(), gid) == gids_.end()) gids_.push_back(gid);
    }
  }
  // std::getline drops a trailing empty field, so one is added back. For example, "plugdev:x:46:"
  // gives four fields, the last one empty.
  static std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ':');) fields.push_back(field);
    if (!line.empty() && line.back() == ':') fields.emplace_back();
    return fields;
  }

  std::string root_;
  std::string user_;
  // Stays at the largest unsigned value when the user is not found, so it matches no owner and
  // IsRoot is false.
  unsigned uid_ = static_cast<unsigned>(-1);
  std::vector<unsigned> gids_;
  std::map<unsigned, std::string> userNames_, groupNames_;
  std::map<std::string, unsigned> gidByName_;
};

// The rules files (udev's folders only) that name vendor:product.
std::vector<std::string> RulesFor(const System& sys, const UsbId& id) {
  std::vector<std::string> files;
  // Only files ending in ".rules" in udev's four folders are read, and each is lowercased first.
  // That way "ATTR{idVendor}==" and "ATTRS{idVendor}==" both contain the key "idvendor}==".
  for (const char* folder : kRuleFolders) {
    for (const std::string& name : sys.List(folder)) {
      if (name.size() < 6 || name.compare(name.size() - 6, 6, ".rules") != 0) continue;
      const std::string path = std::string(folder) + "/" + name;
      std::istringstream lines(Lower(sys.Read(path)));
      for (std::string line; std::getline(lines, line);) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        // Returns the text between the first pair of quotes after the key, or "" when the key or
        // either quote is missing.
        auto value = [&line](const char* key) {
          const size_t at = line.find(key);
          if (at == std::string::npos) return std::string();
          const size_t open = line.find('"', at);
          const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
          return close == std::string::npos ? std::string() : line.substr(open + 1, close - open - 1);
        };
        if (value("idvendor}==") != id.vendor) continue;
        std::istringstream products(value("idproduct}=="));
        bool named = false;
        // A product value may list alternatives separated by '|'. The rule counts when any of them
        // equals the id's product.
        for (std::string p; std::getline(products, p, '|');) named = named || p == id.product;
        // /lib is /usr/lib on a merged system: one file, named once.
        const bool listed = std::any_of(files.begin(), files.end(), [&](const std::string& other) {
          std::error_code ec;
          return other == path || fs::equivalent(sys.Path(other), sys.Path(path), ec);
        });
        // Lines that match within the same file are recorded only once.
        if (named && !listed) files.push_back(path);
      }
    }
  }
  return files;
}

// The rules file to install: the one given, else the package's beside the program.
std::string ShippedRules(const DoctorSetup& setup) {
  // Each candidate is canonicalized so that the printed install command has no "..". With no
  // candidate found, a relative path is the last resort.
  if (!setup.shippedRules.empty()) return setup.shippedRules;
  const std::string exe = chipdb::ExecutableFolder();
  std::vector<std::string> candidates;
  if (!exe.empty()) {
    candidates.push_back(exe + "/../lib/udev/rules.d/" + kRulesName);
    candidates.push_back(exe + "/" + kRulesName);
  }
#ifdef QUORVEL_RULES_SOURCE
  candidates.push_back(QUORVEL_RULES_SOURCE);
#endif
  for (const std::string& c : candidates) {
    std::error_code ec;
    if (fs::exists(c, ec)) return fs::weakly_canonical(c, ec).string();
  }
  return std::string("packaging/") + kRulesName;
}

// The user's active session at a seat, which the rules' uaccess tag serves.
struct Seat {
  bool systemd = false;  // logind keeps sessions here at all
  bool active = false;
  std::string text;
};
// Scans logind's session files, which are key=value lines. It returns at the first of the user's
// sessions that has a seat and is active and local. Otherwise the text describes the last inactive
// session seen, or the reason none was found.
Seat FindSeat(const System& sys) {
  Seat seat;
  seat.systemd = sys.Exists("/run/systemd/sessions");
  for (const std::string& name : sys.List("/run/systemd/sessions")) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(sys.Read("/run/systemd/sessions/" + name));
    for (std::string line; std::getline(lines, line);) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // Sessions without a seat are skipped, because uaccess only serves a seat's active session.
    if (keys["UID"] != std::to_string(sys.Uid()) || keys["SEAT"].empty()) continue;
    if (keys["ACTIVE"] == "1" && keys["REMOTE"] != "1") {
      seat.active = true;
      seat.text = "session " + name + " is active at " + keys["SEAT"];
      return seat;
    }
    seat.text = "session " + name + " at " + keys["SEAT"] + " is not the active one";
  }
  if (seat.text.empty())
    seat.text = seat.systemd ? "no session at a seat (a remote login gets nothing from uaccess)"
                             : "no systemd-logind sessions (a container, or no login manager)";
  return seat;
}

struct UsbDevice {
  std::string vendor, product, node;
};
// Turns each sysfs USB device into its /dev/bus/usb node. Interface entries such as "1-1:1.0" have
// no idVendor and are skipped.
std::vector<UsbDevice> UsbDevices(const System& sys) {
  std::vector<UsbDevice> devices;
  for (const std::string& name : sys.List("/sys/bus/usb/devices")) {
    const std::string dir = "/sys/bus/usb/devices/" + name + "/";
    UsbDevice d{Lower(Trim(sys.Read(dir + "idVendor"))), Lower(Trim(sys.Read(dir + "idProduct"))), ""};
    const std::string bus = Trim(sys.Read(dir + "busnum")), dev = Trim(sys.Read(dir + "devnum"));
    if (d.vendor.empty() || bus.empty() || dev.empty()) continue;
    char node[64];
    // The bus and device numbers are padded to three digits. For example, busnum 1 and devnum 5
    // give /dev/bus/usb/001/005.
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", std::atoi(bus.c_str()), std::atoi(dev.c_str()));
    d.node = node;
    devices.push_back(d);
  }
  return devices;
}

// hidraw nodes with their USB identity (HID_ID=0003:000003EB:0000C8B4).
std::vector<UsbDevice> HidrawNodes(const System& sys) {
  std::vector<UsbDevice> nodes;
  for (const std::string& name : sys.List("/sys/class/hidraw")) {
    std::istringstream lines(sys.Read("/sys/class/hidraw/" + name + "/device/uevent"));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("HID_ID=", 0) != 0) continue;
      // In "0003:000003eb:0000c8b4", a is 4 and b is 13. The four characters before b give vendor
      // "03eb", and the last four give product "c8b4". The length checks make sure both substrings
      // exist.
      const std::string id = Lower(Trim(line.substr(7)));
      const size_t a = id.find(':'), b = id.find(':', a + 1);
      if (a == std::string::npos || b == std::string::npos || b - a < 5 || id.size() < b + 5) continue;
      nodes.push_back({id.substr(b - 4, 4), id.substr(id.size() - 4), "/dev/" + name});
    }
  }
  return nodes;
}

// An exact string match, so both sides must be lowercase hex. Returns null when no id in the
// family matches.
template <size_t N>
const UsbId* Match(const UsbId (&ids)[N], const UsbDevice& d) {
  for (const UsbId& id : ids)
    if (d.vendor == id.vendor && d.product == id.product) return &id;
  return nullptr;
}

const std::string kReload = "sudo udevadm control --reload-rules && sudo udevadm trigger";

// Adds a fix only if it is not already listed, keeping the order of first mention. The reload
// command can therefore be requested from several places but appears once.
void AddFix(DoctorSection& s, const std::string& fix) {
  if (std::find(s.fixes.begin(), s.fixes.end(), fix) == s.fixes.end()) s.fixes.push_back(fix);
}

// The USB families: their devices and nodes, the rules that serve them, and
// what a user who may not open a node needs.
template <size_t N>
void UsbFamily(const System& sys, const DoctorSetup& setup, const Seat& seat, DoctorSection& s, const UsbId (&ids)[N],
               bool hidraw) {
  // First checks that a rules file covers each id of the family. A missing rule leads to the
  // install and reload fixes.
  std::vector<std::string> ruleFiles;
  for (const UsbId& id : ids) {
    const std::vector<std::string> files = RulesFor(sys, id);
    if (files.empty()) {
      s.problems.push_back(std::string("no udev rule gives access to ") + id.vendor + ":" + id.product + " (" +
                           id.what +
                           ") in /etc/udev/rules.d, /run/udev/rules.d, /usr/lib/udev/rules.d or "
                           "/lib/udev/rules.d");
      AddFix(s, "sudo install -m 644 " + ShippedRules(setup) + " /etc/udev/rules.d/" + kRulesName);
      AddFix(s, kReload);
    }
    for (const std::string& f : files)
      if (std::find(ruleFiles.begin(), ruleFiles.end(), f) == ruleFiles.end()) ruleFiles.push_back(f);
  }
  for (const std::string& f : ruleFiles) s.seen.push_back("udev rules: " + f);

  // hidraw nodes are added only for the HID family. One programmer can therefore show up twice,
  // once as a USB node and once as a hidraw node.
  std::vector<UsbDevice> found;
  for (const UsbDevice& d : UsbDevices(sys))
    if (Match(ids, d)) found.push_back(d);
  if (hidraw)
    for (const UsbDevice& d : HidrawNodes(sys))
      if (Match(ids, d)) found.push_back(d);
  if (found.empty()) s.seen.push_back("none attached (no USB device with these ids)");
  bool blocked = false;
  for (const UsbDevice& d : found) {
    const System::Node node = sys.Look(d.node);
    // Match cannot be null here, because only matched devices were added to `found`.
    const std::string what = d.vendor + ":" + d.product + " " + Match(ids, d)->what;
    if (!node.exists) {
      s.seen.push_back(what + ", but no node " + d.node);
      s.problems.push_back(d.node + " is missing (udev has not made it)");
      AddFix(s, "sudo udevadm trigger");
      continue;
    }
    s.seen.push_back(what + " at " + node.text);
    if (node.usable) continue;
    blocked = true;
    s.problems.push_back(sys.User() + " may not open " + node.text);
  }
  // With no blocked node, the fixes stay as the rule check left them.
  if (!blocked) return;
  // When fixes already exist, they can only be the install and reload added above. After
  // installing, a reload is all that remains.
  if (!s.fixes.empty()) {
    AddFix(s, kReload);  // the rules installed above, applied to the devices attached
  } else if (!seat.active) {
    // uaccess serves only the active session at a seat: a group does the rest.
    std::string rule;
    for (const UsbId& id : ids) {
      // "\\n" puts a literal backslash-n into the command, which the shell's printf turns into a
      // newline between rules.
      rule += std::string("SUBSYSTEM==\"usb\", ATTR{idVendor}==\"") + id.vendor + "\", ATTR{idProduct}==\"" +
              id.product + "\", MODE=\"0660\", GROUP=\"plugdev\"\\n";
      if (hidraw)
        rule += std::string("SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"") + id.vendor + "\", ATTRS{idProduct}==\"" +
                id.product + "\", MODE=\"0660\", GROUP=\"plugdev\"\\n";
    }
    s.problems.push_back("the rules give access to the user at the seat only, and " + seat.text);
    AddFix(s, "printf '" + rule + "' | sudo tee -a /etc/udev/rules.d/71-quorvel-group.rules");
    // The group rule only helps once the user is in plugdev, and membership takes effect at the
    // next login.
    if (!sys.InGroup("plugdev")) AddFix(s, "sudo usermod -aG plugdev " + sys.User() + "   (then log in again)");
    AddFix(s, kReload);
  } else {
    AddFix(s, kReload);
  }
}

// lp or dialout: the group that owns the cable's ports.
void GroupNeeded(const System& sys, DoctorSection& s, const std::string& group, const char* ports) {
  // Passes when the user is in the group. Root can open the ports anyway, so for root the fix
  // names a placeholder USER instead.
  if (sys.InGroup(group)) {
    s.seen.push_back(sys.User() + " is in the group " + group);
    return;
  }
  if (sys.IsRoot()) {
    s.problems.push_back(std::string("root is not in the group ") + group + ": root opens " + ports +
                         " all the same, but any other user needs it");
    AddFix(s, "sudo usermod -aG " + group + " USER   (the user who programs; then log in again)");
    return;
  }
  s.problems.push_back(sys.User() + " is not in the group " + group + ", which owns " + ports);
  AddFix(s, "sudo usermod -aG " + group + " " + sys.User() + "   (then log in again)");
}

void Ports(const System& sys, DoctorSection& s, const std::vector<std::string>& prefixes) {
  bool any = false;
  // Matches /dev names made of a prefix followed by a digit. For example, "ttyUSB0" matches
  // "ttyUSB", and "ttyS" does not match "ttyUSB0" because 'U' is not a digit.
  for (const std::string& name : sys.List("/dev")) {
    bool match = false;
    for (const std::string& p : prefixes)
      match = match || (name.rfind(p, 0) == 0 && name.size() > p.size() &&
                        std::isdigit(static_cast<unsigned char>(name[p.size()])));
    if (!match) continue;
    const System::Node node = sys.Look("/dev/" + name);
    s.seen.push_back(node.text + (node.usable ? "" : ", not for " + sys.User()));
    any = true;
  }
  if (!any) s.seen.push_back("no port");
}

// Looks for libusb-0.1.so.4 in a fixed list of library folders below the root.
bool HasLibusb0(const System& sys) {
  for (const char* folder :
       {"/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/lib/aarch64-linux-gnu",
        "/usr/lib/arm-linux-gnueabihf", "/usr/lib64", "/usr/lib", "/lib64", "/lib", "/usr/local/lib"})
    if (sys.Exists(std::string(folder) + "/libusb-0.1.so.4")) return true;
  return false;
}

}  // namespace

// An empty variable counts as unset, so the defaults of DoctorSetup apply.
DoctorSetup DoctorSetupFromEnvironment() {
  DoctorSetup setup;
  if (const char* root = std::getenv("QUORVEL_DOCTOR_ROOT"); root && *root) setup.root = root;
  if (const char* user = std::getenv("QUORVEL_DOCTOR_USER"); user && *user) setup.user = user;
  return setup;
}

DoctorReport RunDoctor(const DoctorSetup& setup) {
  const System sys(setup);
  const Seat seat = FindSeat(sys);
  DoctorReport report;
  // Text() recognises this section by its title, so the title and that check must change together.
  DoctorSection system{"The user", {}, {}, {}};
  system.seen.push_back(sys.User() + ", groups: " + (sys.GroupNames().empty() ? "none" : sys.GroupNames()));
  system.seen.push_back(seat.text);
  report.sections.push_back(system);

  for (const RegisteredFamily& family : RegisteredFamilies()) {
    DoctorSection s;
    switch (family.family) {
      // Both HID families share the same id table, including the boot loader id, and the hidraw
      // probe.
      case ProgrammerFamily::HidProgrammer:
      case ProgrammerFamily::HidBootLoader:
        s.title = std::string("HID programmer (") + family.idPrefix + ")";
        UsbFamily(sys, setup, seat, s, kHidIds, true);
        break;
      case ProgrammerFamily::Usbasp:
        s.title = std::string("USBasp programmer (") + family.idPrefix + ")";
        UsbFamily(sys, setup, seat, s, kUsbaspIds, false);
        if (HasLibusb0(sys)) {
          s.seen.push_back("libusb 0.1: installed");
        } else {
          s.problems.push_back("libusb 0.1 (libusb-0.1.so.4), through which USBasp devices are reached, is missing");
          AddFix(s, "sudo apt-get install libusb-0.1-4");
        }
        break;
      case ProgrammerFamily::ParallelCable:
        s.title = std::string("Parallel cable (") + family.idPrefix + ")";
        Ports(sys, s, {"parport"});
        // ppdev counts as loaded when either sysfs lists the module or /proc/modules names it.
        if (sys.Exists("/sys/module/ppdev") || sys.Read("/proc/modules").find("ppdev ") != std::string::npos) {
          s.seen.push_back("the ppdev module is loaded");
        } else {
          s.problems.push_back("the ppdev module, which makes /dev/parportN, is not loaded");
          AddFix(s, "sudo modprobe ppdev && echo ppdev | sudo tee /etc/modules-load.d/ppdev.conf");
        }
        GroupNeeded(sys, s, "lp", "/dev/parportN");
        break;
      case ProgrammerFamily::SerialCable:
        s.title = std::string("Serial cable (") + family.idPrefix + ")";
        Ports(sys, s, {"ttyS", "ttyUSB", "ttyACM"});
        GroupNeeded(sys, s, "dialout", "the serial ports");
        break;
    }
    report.sections.push_back(std::move(s));
  }
  return report;
}

// True when any section, including the user section, lists a problem.
bool DoctorReport::AnyProblem() const {
  for (const DoctorSection& s : sections)
    if (!s.problems.empty()) return true;
  return false;
}

std::string DoctorReport::Text() const {
  std::string text;
  for (const DoctorSection& s : sections) {
    if (!text.empty()) text += "\n";
    text += s.title + "\n";
    for (const std::string& line : s.seen) text += "  seen: " + line + "\n";
    for (const std::string& line : s.problems) text += "  in the way: " + line + "\n";
    for (const std::string& line : s.fixes) text += "  fix: " + line + "\n";
    // The user section only describes the user, so it never gets the "nothing stands in the way"
    // line.
    if (s.problems.empty() && s.title != "The user") text += "  nothing stands in the way\n";
  }
  return text;
}

}  // namespace quorvel::station
