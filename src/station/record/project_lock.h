// Locked projects: `project lock` writes the SHA-256 of a project file (and of
// any other files the line loads with it) into a sidecar file beside it,
// PROJECT.sha256, in the format of sha256sum (hash, two spaces, name relative
// to the project's folder), so that `sha256sum -c` can check it too. The
// project file itself is not changed and stays readable by older versions.
// A locked project runs only while every file still has its hash.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvel::station {

std::string ProjectLockPath(const std::string& project);

// Writes the sidecar; false with `error` set.
bool LockProject(const std::string& project, const std::vector<std::string>& extraFiles, std::string& error);

enum class LockState { Unlocked, Intact, Changed };

// Unlocked when there is no sidecar. Changed with `error` naming the first
// file that is missing or differs (or saying why the sidecar is unreadable).
LockState CheckProjectLock(const std::string& project, std::string& error);

}  // namespace quorvel::station
