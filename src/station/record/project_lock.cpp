#include "station/record/project_lock.h"

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "station/record/sha256.h"

namespace quorvel::station {

namespace fs = std::filesystem;

std::string ProjectLockPath(const std::string& project) { return project + ".sha256"; }

bool LockProject(const std::string& project, const std::vector<std::string>& extraFiles, std::string& error) {
  const fs::path folder = fs::absolute(fs::path(project)).parent_path();
  std::vector<std::string> files{project};
  files.insert(files.end(), extraFiles.begin(), extraFiles.end());
  std::string text;
  for (const std::string& file : files) {
    std::string why;
    const std::optional<std::string> hash = FileSha256(file, why);
    if (!hash) {
      error = "cannot read " + file + ": " + why;
      return false;
    }
    const std::string name = fs::absolute(fs::path(file)).lexically_relative(folder).string();
    if (name.empty() || name.find('\n') != std::string::npos) {
      error = "cannot record the name " + file;
      return false;
    }
    text += *hash + "  " + name + "\n";
  }
  // Written beside and renamed over, so a lock is never half written.
  const std::string path = ProjectLockPath(project), temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

LockState CheckProjectLock(const std::string& project, std::string& error) {
  const std::string path = ProjectLockPath(project);
  std::error_code ec;
  if (!fs::exists(path, ec)) return LockState::Unlocked;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read the project's lock " + path + ": " + std::strerror(errno);
    return LockState::Changed;
  }
  const fs::path folder = fs::absolute(fs::path(project)).parent_path();
  std::string line;
  bool projectListed = false;
  while (std::getline(in, line)) {
    if (line.size() < 67 || line.compare(64, 2, "  ") != 0) {
      error = "the project's lock " + path + " is damaged";
      return LockState::Changed;
    }
    const std::string expected = line.substr(0, 64);
    const fs::path file = folder / line.substr(66);
    if (fs::equivalent(file, project, ec)) projectListed = true;
    std::string why;
    const std::optional<std::string> hash = FileSha256(file.string(), why);
    if (!hash) {
      error = file.string() + " cannot be read (" + why + ")";
      return LockState::Changed;
    }
    if (*hash != expected) {
      error = file.string() + " has changed since the project was locked";
      return LockState::Changed;
    }
  }
  if (!projectListed) {
    error = "the project's lock " + path + " does not list " + project;
    return LockState::Changed;
  }
  return LockState::Intact;
}

}  // namespace quorvel::station
