// The command line: global options anywhere, then a command and its arguments.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/session.h"

namespace quorvel::cli {

struct ParsedCommandLine {
  GlobalOptions options;
  bool help = false;
  std::string command;
  std::vector<std::string> args;  // the command's own words, its options included
  // The words of `args` taken as options (starting with '-', before any "--").
  std::vector<std::string> commandOptions;
};

// False with `error` set on wrong usage.
bool ParseCommandLine(const std::vector<std::string>& words, ParsedCommandLine& parsed, std::string& error);

// Chinese when the locale (LC_ALL, LC_MESSAGES, LANG, first set wins) is zh_CN.
bool LocaleIsChinese();

// Whether the command's word `index` is one of its options: it starts with
// '-' and came before "--".
bool IsCommandOption(Session& session, const std::vector<std::string>& args, size_t index);

const Command* FindCommand(const std::string& name);
void PrintHelp(std::FILE* out);
// One command's line of the help: its name and arguments and what it does.
void PrintCommandLine(std::FILE* out, const Command& command);

}  // namespace quorvel::cli
