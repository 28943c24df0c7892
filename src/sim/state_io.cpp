#include "sim/state_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <new>

#include "files/output_file.h"
#include "files/safe_paths.h"

namespace quorvel::sim {
namespace {

// The state files this process holds locked: path -> the descriptor the lock
// sits on (-1 while the file does not exist yet) and how many users share it.
struct Lock {
  int fd = -1;
  int users = 0;
};

std::mutex g_locksMutex;
// Never destroyed, in static storage (as the registry in files/cleanup.cpp).
std::map<std::string, Lock>& Locks() {
  using Map = std::map<std::string, Lock>;
  alignas(Map) static unsigned char storage[sizeof(Map)];
  static Map* locks = new (storage) Map;
  return *locks;
}

bool SameFile(int fd, const std::string& path) {
  struct stat held {}, now {};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
         held.st_ino == now.st_ino;
}

// Whether the flock on the file open at `fd` belongs to this process: the
// stand-in libusb, loaded into it, keeps a lock table of its own.
bool LockedByThisProcess(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  const std::string pid = " " + std::to_string(::getpid()) + " ";
  while (std::getline(locks, line))
    if (line.find("FLOCK") != std::string::npos && line.find(pid) != std::string::npos &&
        line.find(std::string(" ") + device + " ") != std::string::npos)
      return true;
  return false;
}

// Locks the file now at `path` into `lock`: true when it is locked (or still
// does not exist), false when another process holds it.
bool TakeLock(const std::string& path, Lock& lock, std::string* error) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return true;  // nothing to lock yet; loading says what else is wrong
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return true;  // no state file at all: loading refuses it
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const bool held = errno == EWOULDBLOCK && !LockedByThisProcess(fd);
      ::close(fd);
      if (!held) return true;  // ours already, or a file system without locks
      if (error) *error = "state file " + path + " is in use by another process (left as it is)";
      return false;
    }
    // The holder before us may have replaced the file meanwhile: lock the one
    // the name now stands for.
    if (SameFile(fd, path)) {
      lock.fd = fd;
      return true;
    }
    ::close(fd);
  }
  if (error) *error = "state file " + path + " keeps changing (another process is using it)";
  return false;
}

}  // namespace

File OpenRegularFile(const std::string& path, bool* missing, std::string* why) {
  const int fd = files::OpenRegularInput(path, missing, why);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    if (why) *why = std::strerror(errno);
    ::close(fd);
  }
  return File(f);
}

bool ReadLine(std::FILE* f, std::string& line, size_t maxLength) {
  line.clear();
  int c;
  while ((c = std::fgetc(f)) != EOF && c != '\n') {
    line += static_cast<char>(c);
    if (line.size() > maxLength) return false;
  }
  return c == '\n';
}

bool ReadWholeFile(const std::string& path, std::string& data, size_t maxSize, bool* missing, std::string* why) {
  return files::ReadRegularFile(path, data, maxSize, missing, why);
}

bool LockStateFile(const std::string& path, std::string* error) {
  std::lock_guard guard(g_locksMutex);
  auto& locks = Locks();
  if (auto it = locks.find(path); it != locks.end()) {
    ++it->second.users;
    return true;
  }
  Lock lock;
  if (!TakeLock(path, lock, error)) return false;
  lock.users = 1;
  locks.emplace(path, lock);
  return true;
}

void UnlockStateFile(const std::string& path) {
  std::lock_guard guard(g_locksMutex);
  auto& locks = Locks();
  auto it = locks.find(path);
  if (it == locks.end() || --it->second.users > 0) return;
  if (it->second.fd >= 0) ::close(it->second.fd);
  locks.erase(it);
}

bool WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& write, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // The content first, in memory: the file is then written in one go.
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* memory = ::open_memstream(&buffer, &size);
  if (!memory) return fail(std::strerror(errno));
  const bool written = write(memory);
  const bool closed = std::fclose(memory) == 0;
  const std::string content(buffer ? buffer : "", buffer ? size : 0);
  std::free(buffer);
  if (!written || !closed) return fail("cannot put the content together");

  std::lock_guard guard(g_locksMutex);
  auto& locks = Locks();
  const auto held = locks.find(path);
  // A file that appeared since the lock was asked for is locked now; one
  // another process holds is not overwritten.
  if (held != locks.end() && held->second.fd < 0 && !TakeLock(path, held->second, error)) return false;

  files::ReplacingFile file;
  if (!file.Create(path)) return fail(std::string("cannot create a temporary file beside it: ") + std::strerror(errno));
  if (!file.Put(content.data(), content.size())) return fail(std::string("cannot write: ") + std::strerror(errno));
  // The lock moves to the new file before its name does, so that no other
  // process can take the new file between the rename and the lock.
  int newLock = -1;
  if (held != locks.end()) {
    newLock = ::dup(file.Descriptor());
    if (newLock >= 0 && ::flock(newLock, LOCK_EX | LOCK_NB) != 0) {
      ::close(newLock);
      newLock = -1;
    }
  }
  if (!file.Commit()) {
    if (newLock >= 0) ::close(newLock);
    return fail(std::string("cannot replace it: ") + std::strerror(errno));
  }
  if (newLock >= 0) {
    if (held->second.fd >= 0) ::close(held->second.fd);
    held->second.fd = newLock;
  }
  return true;
}

}  // namespace quorvel::sim
