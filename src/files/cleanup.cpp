#include "files/cleanup.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <sstream>

namespace quorvel::files {
namespace {

// Two locks: a hook saves, and that save remembers its temporary, while the
// main thread may be in the middle of a save of its own.
struct Registry {
  std::mutex temporariesMutex;
  std::set<std::string> temporaries;
  std::mutex hooksMutex;
  std::map<int, std::function<void()>> hooks;
  int nextId = 1;
  bool ran = false;
};

// Never destroyed (destructors of other statics may still remove their
// hooks), and kept in static storage rather than on the heap: a library
// loaded for a while (the stand-in libusb has its own copy of this file)
// leaves nothing behind when it is unloaded with the registry empty.
Registry& Get() {
  alignas(Registry) static unsigned char storage[sizeof(Registry)];
  static Registry* registry = new (storage) Registry;
  return *registry;
}

// When this process started, in seconds since the epoch (0 when unknown).
long long ProcessStart() {
  static const long long start = [] {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos) return 0LL;
    std::istringstream fields(text.substr(paren + 2));
    std::string field;
    // Field 22 (starttime) is the 20th after the command name.
    for (int i = 0; i < 20 && fields >> field; ++i) {
    }
    const long long ticks = std::atoll(field.c_str());
    std::ifstream proc("/proc/stat");
    std::string line;
    long long boot = 0;
    while (std::getline(proc, line))
      if (line.rfind("btime ", 0) == 0) boot = std::atoll(line.c_str() + 6);
    const long hz = ::sysconf(_SC_CLK_TCK);
    return boot > 0 && hz > 0 ? boot + ticks / hz : 0LL;
  }();
  return start;
}

bool AllHex(const std::string& text) {
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return !text.empty();
}

bool AllDigits(const std::string& text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return !text.empty() && text.size() < 10;
}

}  // namespace

void RememberTemporary(const std::string& path) {
  Registry& r = Get();
  std::lock_guard lock(r.temporariesMutex);
  r.temporaries.insert(path);
}

void ForgetTemporary(const std::string& path) {
  Registry& r = Get();
  std::lock_guard lock(r.temporariesMutex);
  r.temporaries.erase(path);
}

int AddExitHook(std::function<void()> save) {
  Registry& r = Get();
  std::lock_guard lock(r.hooksMutex);
  r.hooks.emplace(r.nextId, std::move(save));
  return r.nextId++;
}

void RemoveExitHook(int id) {
  Registry& r = Get();
  std::lock_guard lock(r.hooksMutex);
  r.hooks.erase(id);
}

void RunExitCleanup() {
  Registry& r = Get();
  {
    std::lock_guard lock(r.hooksMutex);
    if (r.ran) return;
    r.ran = true;
    for (auto& [id, save] : r.hooks) save();
  }
  // Held until the process ends: a save the main thread starts from now on
  // stops before it creates its temporary file.
  r.temporariesMutex.lock();
  for (const std::string& path : r.temporaries) ::unlink(path.c_str());
  r.temporaries.clear();
}

void SweepStaleTemporaries(const std::string& target) {
  const long long start = ProcessStart();
  if (start == 0) return;
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty()) return;
  const std::string hidden = "." + name.substr(0, 200) + ".", plain = name + ".tmp";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string candidate = entry->d_name;
    bool ours = false;
    if (candidate.size() == hidden.size() + 9 && candidate.compare(0, hidden.size(), hidden) == 0 &&
        candidate.back() == '~') {
      ours = AllHex(candidate.substr(hidden.size(), 8));
    } else if (candidate.size() > plain.size() && candidate.compare(0, plain.size(), plain) == 0) {
      const std::string pid = candidate.substr(plain.size());
      // Left by a process that is gone.
      ours = AllDigits(pid) && ::kill(std::atoi(pid.c_str()), 0) != 0 && errno == ESRCH;
    }
    if (!ours) continue;
    const std::string path = folder + "/" + candidate;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtim.tv_sec < start) ::unlink(path.c_str());
  }
  ::closedir(dir);
}

}  // namespace quorvel::files
