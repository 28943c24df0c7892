/*
 * Finds the data folder by trying candidates in order. The order is an explicit override, the
 * QUORVEL_DATA variable, the executable's own folder, share/quorvel beside that folder's parent,
 * and finally the compiled-in install directory. The two folders derived from the executable are
 * accepted only when config.xml there is a regular file. The final fallback is returned unchecked.
 */
#include "chipdb/data_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#ifndef QUORVEL_DATA_INSTALL_DIR
#define QUORVEL_DATA_INSTALL_DIR "/usr/local/share/quorvel"
#endif

namespace quorvel::chipdb {
namespace {

// Strips every trailing '/' but keeps a lone root: "/data//" becomes "/data", and "/" stays "/".
std::string WithoutTrailingSlash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ExecutableFolder() {
  char buffer[4096];
  // readlink does not terminate its text, so the returned length n alone delimits the path.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // A binary directly under the root yields "/" rather than an empty string, which callers read as
  // unknown.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FindDataFolder(const std::string& override) {
  if (!override.empty()) return WithoutTrailingSlash(override);
  if (const char* env = std::getenv("QUORVEL_DATA"); env && *env) return WithoutTrailingSlash(env);
  const std::string exe = ExecutableFolder();
  if (!exe.empty() && FileExists(exe + "/config.xml")) return exe;
  // An installed tree: <prefix>/bin beside <prefix>/share/quorvel, wherever
  // the tree was unpacked.
  if (const size_t slash = exe.rfind('/'); slash != std::string::npos && slash > 0) {
    const std::string shared = exe.substr(0, slash) + "/share/quorvel";
    if (FileExists(shared + "/config.xml")) return shared;
  }
  return WithoutTrailingSlash(QUORVEL_DATA_INSTALL_DIR);
}

}  // namespace quorvel::chipdb
