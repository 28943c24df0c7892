/*
 * Turns the program's words into a ParsedCommandLine: global options may come anywhere, the first
 * other word is the command, later words are its arguments, and after "--" every word is an
 * operand. Each option is recognised by Matches and its value taken by TakeValue, either from
 * "--name=value" or from the next word. --pins and the register options go through their own
 * parsers. Once all words are read, a named cable wiring fills whatever the options left unset,
 * and only then are the pins checked against the cable they end up on. The file also prints the
 * global help and each command's wrapped help line.
 */
#include "cli/options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "chipdb/data_folder.h"
#include "cli/avrdude_front.h"
#include "core/numbers.h"
#include "station/cable_wirings.h"

namespace quorvel::cli {
namespace {

// Takes the value of option `name` from "--name=value" in the same word, else from the next word,
// moving `i` onto that word so the caller's loop skips it. "--name=" yields an empty value, and a
// following word is taken even when it starts with '-'. Expects words[i] to have passed Matches
// for `name`.
bool TakeValue(const std::vector<std::string>& words, size_t& i, const std::string& name, std::string& value,
               std::string& error) {
  const std::string& word = words[i];
  if (word.size() > name.size() && word.compare(0, name.size(), name) == 0 && word[name.size()] == '=') {
    value = word.substr(name.size() + 1);
    return true;
  }
  if (i + 1 >= words.size()) {
    error = name + " needs a value";
    return false;
  }
  value = words[++i];
  return true;
}

bool Matches(const std::string& word, const char* name) {
  const size_t n = std::strlen(name);
  // Exact name, or the name followed at once by '='. So "--cable-wiring" does not match "--cable"
  // (its next char is '-'), and "--lpt-begin" does not match "--lpt", whatever order the checks
  // run in.
  return word == name || (word.size() > n && word.compare(0, n, name) == 0 && word[n] == '=');
}

// "reset=N,mosi=N,sck=N,miso=N", any of them, in any order.
bool ParsePins(const std::string& text, GlobalOptions& o, std::string& error) {
  size_t start = 0;
  // Walks the comma-separated items. The `<=` lets an empty text, or an empty item after a
  // trailing comma, reach the check below and fail. Setting start = end + 1 past the last item
  // ends the loop.
  while (start <= text.size()) {
    const size_t end = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, end - start);
    const size_t eq = item.find('=');
    const std::string name = item.substr(0, eq);
    int* field = name == "reset"  ? &o.pinReset
                 : name == "mosi" ? &o.pinMosi
                 : name == "sck"  ? &o.pinSck
                 : name == "miso" ? &o.pinMiso
                                  : nullptr;
    const bool hasValue = eq != std::string::npos && eq + 1 < item.size();
    char* rest = nullptr;
    // The number is read in base 10, and `rest` must reach the end of the item, so "reset=7x"
    // fails. The range here is 0 to 99; CheckPins later narrows it to the cable's lines.
    const long value = hasValue ? std::strtol(item.c_str() + eq + 1, &rest, 10) : -1;
    if (!field || !hasValue || *rest || value < 0 || value > 99) {
      error = "--pins takes reset=N,mosi=N,sck=N,miso=N (the CONFIG page's numbers), not '" + item + "'";
      return false;
    }
    *field = static_cast<int>(value);
    start = end + 1;
  }
  return true;
}

// "DATA[,CONTROL]": register values of 0 to 255.
bool ParseRegisters(const std::string& name, const std::string& text, std::string& data, std::string& control,
                    std::string& error) {
  // Splits at the first comma. Without a comma only `data` is set, and `control` keeps whatever an
  // earlier option left there.
  const size_t comma = text.find(',');
  const std::string first = text.substr(0, comma);
  const std::string second = comma == std::string::npos ? std::string() : text.substr(comma + 1);
  auto byte = [](const std::string& s) {
    const auto v = ParseStrictInteger(s);
    return v && *v >= 0 && *v <= 0xFF;
  };
  if (!byte(first) || (comma != std::string::npos && !byte(second))) {
    error = name + " takes the data register value and, after a comma, the control register's (0x04,0x00)";
    return false;
  }
  // The text itself is stored, e.g. "0x04", not its number; ParseStrictInteger only checks that it
  // lies in 0 to 255.
  data = first;
  if (comma != std::string::npos) control = second;
  return true;
}

// --cable-wiring: the named wiring under what the other options set.
bool ApplyWiring(GlobalOptions& o, std::string& error) {
  std::vector<station::NamedWiring> wirings;
  std::string why;
  // Wirings are read from the data folder chosen from --data, which is why this runs only after
  // every word is read.
  if (!station::LoadWirings(chipdb::FindDataFolder(o.dataDir), wirings, why)) {
    error = "--cable-wiring: " + why;
    return false;
  }
  const station::NamedWiring* w = station::FindWiring(wirings, o.cableWiring);
  if (!w) {
    error = "--cable-wiring takes one of " + station::WiringNames(wirings) + ", not '" + o.cableWiring + "'";
    return false;
  }
  const std::string cable = w->serial ? "serial" : "lpt";
  // A simulated lpt or serial cable must match the wiring's cable; the other --simulate kinds do
  // not conflict.
  const bool simulatedOther = o.simulate && (*o.simulate == "lpt" || *o.simulate == "serial") && *o.simulate != cable;
  if ((!o.cable.empty() && o.cable != cable) || simulatedOther) {
    error = "--cable-wiring " + w->name + " is a wiring of the " + (w->serial ? "serial" : "parallel") + " cable";
    return false;
  }
  // o.cable is filled only when neither --cable nor a simulation of this same cable has already
  // chosen it.
  if (o.cable.empty() && !(o.simulate && *o.simulate == cable)) o.cable = cable;
  // Wiring values fill only fields still negative, so what --pins set wins whatever the order of
  // the words.
  auto keep = [](int& field, int value) {
    if (field < 0) field = value;
  };
  keep(o.pinReset, w->reset);
  keep(o.pinSck, w->sck);
  keep(o.pinMosi, w->mosi);
  keep(o.pinMiso, w->miso);
  keep(o.invert, w->inverted);
  if (!w->serial) {
    // Register values become text as "0x%02X" (12 gives "0x0C"), the same form --lpt-begin and
    // --lpt-end store, and they fill only empty fields. A serial wiring leaves the registers
    // alone.
    auto hex = [](std::string& field, uint8_t value) {
      char text[8];
      std::snprintf(text, sizeof text, "0x%02X", value);
      if (field.empty()) field = text;
    };
    hex(o.lptDataBegin, w->dataBegin);
    hex(o.lptControlBegin, w->controlBegin);
    hex(o.lptDataEnd, w->dataEnd);
    hex(o.lptControlEnd, w->controlEnd);
  }
  return true;
}

// The pins against the lists of the cable they belong to.
bool CheckPins(const GlobalOptions& o, std::string& error) {
  // The counts follow the help text. Serial has 3 outputs (RTS, DTR, TXD) and 4 inputs; parallel
  // has 12 outputs (8 data and 4 control bits) and 5 status inputs. Miso is the only input.
  const bool serial = PinsAreSerial(o);
  const int outputs = serial ? 3 : 12, inputs = serial ? 4 : 5;
  const struct {
    const char* name;
    int value, count;
  } pins[] = {{"reset", o.pinReset, outputs},
              {"mosi", o.pinMosi, outputs},
              {"sck", o.pinSck, outputs},
              {"miso", o.pinMiso, inputs}};
  for (const auto& pin : pins) {
    // Unset pins (-1) pass. Example: on the serial cable mosi=5 fails with "takes 0 to 2", while
    // on the parallel cable it passes.
    if (pin.value < pin.count) continue;
    error = std::string("--pins: ") + pin.name + " takes 0 to " + std::to_string(pin.count - 1) + " on the " +
            (serial ? "serial" : "parallel") + " cable";
    return false;
  }
  return true;
}

}  // namespace

// The first variable with a non-empty value decides, and only a value starting with "zh_CN"
// counts. LC_ALL=zh_TW.UTF-8 gives false even when LANG is zh_CN.
bool LocaleIsChinese() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    if (value && *value) return std::strncmp(value, "zh_CN", 5) == 0;
  }
  return false;
}

bool ParseCommandLine(const std::vector<std::string>& words, ParsedCommandLine& parsed, std::string& error) {
  GlobalOptions& o = parsed.options;
  // The locale is read before the loop, so a --lang anywhere in the words overrides it.
  o.chinese = LocaleIsChinese();
  bool afterDashes = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    std::string value;
    // These are the words that are not options: a lone "-", one-character words and everything
    // after "--". The first such word is the command and the rest are its arguments.
    if (afterDashes || w.size() < 2 || w[0] != '-' || w == "-") {
      if (parsed.command.empty()) parsed.command = w;
      else parsed.args.push_back(w);
      continue;
    }
    // Records how many arguments came before "--", the bound IsCommandOption uses. The "--" itself
    // is not stored, and a second "--" lands in args as an operand.
    if (w == "--") {
      afterDashes = true;
      o.operandsFrom = parsed.args.size();
    } else if (w == "--help" || w == "-h" || w == "-?") {
      parsed.help = true;
    } else if (w == "--version" && parsed.command.empty()) {
      parsed.command = "version";
    } else if (Matches(w, "--lang")) {
      if (!TakeValue(words, i, "--lang", value, error)) return false;
      if (value != "en" && value != "zh") {
        error = "--lang takes en or zh";
        return false;
      }
      o.chinese = value == "zh";
    } else if (w == "--yes" || w == "-y") {
      o.answer = AutoAnswer::Yes;
    } else if (w == "--no") {
      o.answer = AutoAnswer::No;
    } else if (w == "--json") {
      o.json = true;
    } else if (w == "--force-signature") {
      o.forceSignature = true;
    } else if (Matches(w, "--data")) {
      if (!TakeValue(words, i, "--data", o.dataDir, error)) return false;
    } else if (Matches(w, "--chip")) {
      if (!TakeValue(words, i, "--chip", o.chip, error)) return false;
    } else if (w == "--hv") {
      o.hv = true;
    } else if (Matches(w, "--cable")) {
      if (!TakeValue(words, i, "--cable", o.cable, error)) return false;
      if (o.cable != "lpt" && o.cable != "serial") {
        error = "--cable takes lpt or serial";
        return false;
      }
    } else if (Matches(w, "--lpt")) {
      if (!TakeValue(words, i, "--lpt", o.lpt, error)) return false;
      const auto address = ParseStrictInteger(o.lpt);
      // A value starting with '/' is taken as a device path without further checks; any other
      // value must be an integer from 1 to 0xFFFF.
      if (o.lpt.empty() || (o.lpt[0] != '/' && (!address || *address <= 0 || *address > 0xFFFF))) {
        error = "--lpt takes a port address (0x378) or a device (/dev/parport0)";
        return false;
      }
    } else if (Matches(w, "--cable-wiring")) {
      if (!TakeValue(words, i, "--cable-wiring", o.cableWiring, error)) return false;
    } else if (Matches(w, "--lpt-begin")) {
      if (!TakeValue(words, i, "--lpt-begin", value, error) ||
          !ParseRegisters("--lpt-begin", value, o.lptDataBegin, o.lptControlBegin, error))
        return false;
    } else if (Matches(w, "--lpt-end")) {
      if (!TakeValue(words, i, "--lpt-end", value, error) ||
          !ParseRegisters("--lpt-end", value, o.lptDataEnd, o.lptControlEnd, error))
        return false;
    } else if (Matches(w, "--serial-port")) {
      if (!TakeValue(words, i, "--serial-port", o.serialPort, error)) return false;
    } else if (Matches(w, "--pins")) {
      if (!TakeValue(words, i, "--pins", value, error) || !ParsePins(value, o, error)) return false;
    } else if (Matches(w, "--speed")) {
      if (!TakeValue(words, i, "--speed", value, error)) return false;
      char* end = nullptr;
      long speed = std::strtol(value.c_str(), &end, 10);
      // The whole word must be a number from 1 to 5; with "3x", *end is left on 'x' and the word
      // is rejected.
      if (value.empty() || *end || speed < 1 || speed > 5) {
        error = "--speed takes 1 to 5";
        return false;
      }
      o.speed = static_cast<int>(speed);
    } else if (w == "--xtal") {
      o.xtal = true;
    } else if (w == "--skip-blank") {
      o.skipBlank = true;
    } else if (w == "--no-preverify") {
      o.noPreverify = true;
    } else if (w == "--simulate") {
      // The bare form means hid. A kind is only taken after '=', so in "--simulate hv" the "hv"
      // becomes the command or an argument.
      o.simulate = "hid";
    } else if (w.rfind("--simulate=", 0) == 0) {
      o.simulate = w.substr(11);
      static const char* kinds[] = {"hid", "hv", "usbasp", "lpt", "serial"};
      bool known = false;
      for (const char* k : kinds) known = known || *o.simulate == k;
      if (!known) {
        error = "--simulate takes hid, hv, usbasp, lpt or serial";
        return false;
      }
    } else if (Matches(w, "--sim-chip")) {
      if (!TakeValue(words, i, "--sim-chip", o.simChip, error)) return false;
    } else if (Matches(w, "--sim-state")) {
      if (!TakeValue(words, i, "--sim-state", o.simState, error)) return false;
    } else if (Matches(w, "--libusb")) {
      if (!TakeValue(words, i, "--libusb", o.libusb, error)) return false;
    } else if (Matches(w, "--programmer")) {
      if (!TakeValue(words, i, "--programmer", o.programmer, error)) return false;
      // The last --programmer stays in `programmer`, while every one is kept, in order, in
      // `programmers`.
      o.programmers.push_back(o.programmer);
    } else if (!parsed.command.empty()) {
      parsed.args.push_back(w);  // the command's own option
      parsed.commandOptions.push_back(w);
    } else {
      error = "unknown option " + w;
      return false;
    }
  }
  // The wiring is applied only after every word, so it sees all the options it must not override.
  // The pins are checked after it, against the cable it may have set.
  if (!o.cableWiring.empty() && !ApplyWiring(o, error)) return false;
  return CheckPins(o, error);
}

// operandsFrom defaults to the largest size_t, so without "--" every dashed word counts; a lone
// "-" never does.
bool IsCommandOption(Session& session, const std::vector<std::string>& args, size_t index) {
  return index < session.Options().operandsFrom && index < args.size() && args[index].size() > 1 &&
         args[index][0] == '-';
}

// Exact match on the name, taking the first in Commands() order; null when none matches.
const Command* FindCommand(const std::string& name) {
  for (const Command& c : Commands())
    if (name == c.name) return &c;
  return nullptr;
}

void PrintHelp(std::FILE* out) {
  std::fputs(
      "usage: quorvel-cli [options] COMMAND [ARGS]\n"
      "       quorvel-cli help [COMMAND]\n"
      "\n"
      "Options:\n"
      "  --help, -?            show this help (the help command)\n"
      "  --version             print the program's version (the version command)\n"
      "  --lang en|zh          language of messages (default: from the locale)\n"
      "  --yes, --no           answer every question; without them a question is asked\n"
      "                        on the terminal (No when there is none)\n"
      "  --json                one JSON object per line on standard output: progress,\n"
      "                        log lines, questions and the result (see the README)\n"
      "  --force-signature     go on with a chip whose signature does not match (--yes\n"
      "                        does not)\n"
      "  --data DIR            folder with config.xml and the part descriptions\n"
      "  --chip NAME           the target chip, as named in the catalogue\n"
      "  --hv                  high-voltage mode of the HID programmer\n"
      "  --cable lpt|serial    bit-bang cable to use when no USB programmer is found\n"
      "  --lpt ADDRESS|DEVICE  the parallel cable's port: base address (default 0x378)\n"
      "                        or ppdev device (/dev/parport0)\n"
      "  --serial-port DEVICE  the serial cable's port (default /dev/ttyS0)\n"
      "  --pins reset=N,mosi=N,sck=N,miso=N\n"
      "                        the cable's pins, numbered as on the CONFIG page:\n"
      "                        parallel 0-7 data bits (pins 2-9), 8-11 control bits\n"
      "                        (pins 1, 14, 16, 17), miso 0-4 status bits 3-7 (default\n"
      "                        reset=7,mosi=5,sck=4,miso=3); serial 0 RTS, 1 DTR,\n"
      "                        2 TXD, miso 0 CTS, 1 DSR, 2 RI, 3 CD (default\n"
      "                        reset=0,mosi=1,sck=2,miso=0)\n"
      "  --cable-wiring NAME   a named cable wiring (cables.txt in the data folder:\n"
      "                        default, default-serial, stk200, dapa, ponyser, dasa):\n"
      "                        the cable, its pins, inverted lines and registers;\n"
      "                        --pins, --lpt-begin and --lpt-end change what it sets\n"
      "  --lpt-begin DATA[,CONTROL], --lpt-end DATA[,CONTROL]\n"
      "                        the parallel cable's data and control register values\n"
      "                        at the start and after the end of a connection\n"
      "                        (default 0x04,0x00 and 0x0C,0x00)\n"
      "  --speed 1..5          programming speed (default 1)\n"
      "  --xtal                drive a clock to the target (\"Enabled XTAL\")\n"
      "  --skip-blank          skip blank pages when writing Flash (\"High Speed\")\n"
      "  --no-preverify        erase and write Flash even when the chip already holds\n"
      "                        the image (without it, a Flash write compares first)\n"
      "  --simulate[=KIND]     use a simulated programmer: hid (default), hv, usbasp,\n"
      "                        lpt, serial\n"
      "  --sim-chip NAME|none  the chip in the simulated socket (default: the --chip\n"
      "                        part)\n"
      "  --sim-state FILE      keep the simulated chip's contents in FILE between runs\n"
      "  --libusb PATH         the libusb 0.1 library to load\n"
      "  --programmer ID       use only this programmer (an id 'programmers' lists);\n"
      "                        without it the HID programmer, USBasp devices, then\n"
      "                        the cable\n"
      "\n"
      "Commands:\n",
      out);
  // Each command's line comes from Commands() in its order, followed by the avrdude front's help.
  for (const Command& c : Commands()) PrintCommandLine(out, c);
  PrintAvrdudeHelp(out);
  std::fputs(
      "\n'quorvel-cli help COMMAND' shows one command.\n"
      "\nExit status: 0 done, 1 the operation reported an error, 2 wrong usage,\n"
      "130 the operation was stopped (Ctrl-C or SIGTERM).\n",
      out);
}

void PrintCommandLine(std::FILE* out, const Command& c) {
  // The name and its arguments, then the help from column 31, wrapped at 79
  // columns; a long head stands on a line of its own.
  constexpr size_t kColumn = 30, kWidth = 79;
  // An empty usage (first char '\0') gives the name alone, with no trailing space.
  const std::string head = std::string(c.name) + (c.usage[0] ? " " : "") + c.usage;
  std::string text = "  " + head;
  // The help starts at 0-based column 30 with at least two spaces before it. A text of 29 chars or
  // more (a head of 27 or more) moves the help to a new line indented by 30.
  if (text.size() + 2 > kColumn) text += "\n" + std::string(kColumn, ' ');
  else text.resize(kColumn, ' ');
  // Start of the current output line, used to measure its width.
  size_t lineStart = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
  const std::string help = c.help;
  size_t pos = 0;
  bool firstWord = true;
  while (pos < help.size()) {
    size_t end = help.find(' ', pos);
    if (end == std::string::npos) end = help.size();
    const std::string word = help.substr(pos, end - pos);
    // Wraps when a space plus the word would pass column 79. On a line of 75 chars, a 5-char word
    // (75 + 1 + 5 = 81) goes to a new line indented by 30. The first word is never wrapped, even
    // when it is too long.
    if (!firstWord && text.size() - lineStart + 1 + word.size() > kWidth) {
      text += "\n" + std::string(kColumn, ' ');
      // Index just after the new '\n'.
      lineStart = text.size() - kColumn;
    } else if (!firstWord) {
      text += ' ';
    }
    text += word;
    firstWord = false;
    // Steps over the space; past the last word, pos goes beyond the size and ends the loop.
    pos = end + 1;
  }
  std::fprintf(out, "%s\n", text.c_str());
}

}  // namespace quorvel::cli
