// Where config.xml and the part descriptions (eng/, chn/) live.
#pragma once

#include <string>

namespace quorvel::chipdb {

// The data folder: `override` when not empty (the command line's --data), else
// the environment variable QUORVEL_DATA when set, else the executable's folder
// when it holds config.xml (a build tree or a portable copy), else
// ../share/quorvel beside that folder when it holds config.xml (an installed
// tree, also unpacked elsewhere), else the configured <prefix>/share/quorvel.
// No trailing slash.
std::string FindDataFolder(const std::string& override = {});

// The folder of the running executable (from /proc/self/exe); empty when unknown.
std::string ExecutableFolder();

// A regular file (or a link to one) exists at `path`.
bool FileExists(const std::string& path);

}  // namespace quorvel::chipdb
