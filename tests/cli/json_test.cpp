// --json: whole runs of the built quorvel-cli read back by a JSON parser, and
// the string escaping for any bytes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/json_output.h"
#include "tests/cli/cli_run.h"

namespace quorvel {
namespace {

using nlohmann::json;
using test::CliRun;

// Every line of standard output as a JSON object; a line that is not one
// fails the test.
std::vector<json> Objects(const std::string& out) {
  std::vector<json> objects;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    json object = json::parse(line, nullptr, false);
    EXPECT_TRUE(object.is_object()) << "not a JSON object: " << line;
    if (!object.is_object()) continue;
    EXPECT_TRUE(object["type"].is_string() && object["t"].is_number()) << line;
    objects.push_back(std::move(object));
  }
  return objects;
}

std::vector<json> OfType(const std::vector<json>& objects, const std::string& type) {
  std::vector<json> out;
  for (const json& o : objects)
    if (o["type"] == type) out.push_back(o);
  return out;
}

TEST(JsonString, AnyBytesGiveJsonThatReadsBack) {
  struct Case {
    std::string text, expected;  // expected: the text the parser reads back
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"quote \" backslash \\ slash /", "quote \" backslash \\ slash /"},
      {"tab\tline\nreturn\r\x01\x1f\x7f", "tab\tline\nreturn\r\x01\x1f\x7f"},
      {"烧录失败 Écrit", "烧录失败 Écrit"},
      {"emoji \xF0\x9F\x94\xA5", "emoji \xF0\x9F\x94\xA5"},
      // Bytes outside UTF-8 read back as their Latin-1 characters.
      {"name\xFF.hex", "name\xC3\xBF.hex"},
      {"\xC0\xAF overlong", "\xC3\x80\xC2\xAF overlong"},
      {"\xED\xA0\x80 surrogate", "\xC3\xAD\xC2\xA0\xC2\x80 surrogate"},
      {"cut \xE7\x83", "cut \xC3\xA7\xC2\x83"},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const std::string text = cli::JsonString(c.text);
    const json parsed = json::parse(text, nullptr, false);
    ASSERT_TRUE(parsed.is_string()) << text;
    EXPECT_EQ(parsed.get<std::string>(), c.expected);
  }
}

class JsonRuns : public testing::Test {
 protected:
  test::TempDir dir;

  CliRun Cli(const std::string& args, const std::string& env = "") {
    return test::RunCli(dir, env,
                        "--simulate=usbasp --sim-state chip.state --chip ATmega328P --json " + args);
  }
  void Firmware() {
    std::string image;
    for (int i = 0; i < 4096; ++i) image += static_cast<char>(i * 7 + 3);
    test::WriteFile(dir / "fw.bin", image);
  }
};

// The failure of a write: the whole run parses, progress comes with its
// phase, and the result names the failure as the error box did.
TEST_F(JsonRuns, FailedWriteParsesAndNamesTheFailure) {
  Firmware();
  const CliRun run = Cli("write-flash fw.bin", "QUORVEL_SIM_FAULT=transfer:12");
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<json> objects = Objects(run.out);
  ASSERT_GE(objects.size(), 3u) << run.out;
  EXPECT_EQ(objects.front()["type"], "start");
  EXPECT_EQ(objects.front()["command"], "write-flash");

  const std::vector<json> progress = OfType(objects, "progress");
  ASSERT_FALSE(progress.empty()) << run.out;
  for (const json& p : progress) {
    EXPECT_FALSE(p["phase"].get<std::string>().empty());
    EXPECT_LE(p["done"].get<int>(), p["total"].get<int>());
  }
  std::string errorBox;
  for (const json& m : OfType(objects, "message"))
    if (m["level"] == "error") errorBox = m["text"];
  ASSERT_FALSE(errorBox.empty()) << run.out;

  const json& result = objects.back();
  EXPECT_EQ(result["type"], "result");
  EXPECT_EQ(result["command"], "write-flash");
  EXPECT_EQ(result["outcome"], "failed");
  EXPECT_EQ(result["error"], "failed");
  EXPECT_EQ(result["exit_status"], 1);
  EXPECT_EQ(result["message"], errorBox);
  EXPECT_TRUE(result["values"].is_object());
  EXPECT_GE(result["elapsed"].get<double>(), 0.0);
  EXPECT_EQ(OfType(objects, "result").size(), 1u);
}

// Runs that end in other ways: what they read, what they asked, what was
// wrong with the command line; people's text stays on standard error.
TEST_F(JsonRuns, ResultsOfOtherRuns) {
  Firmware();
  struct Case {
    const char* name;
    std::string args;
    int status;
    const char* outcome;
    const char* message;  // a part of the result's message
  };
  const Case cases[] = {
      {"signature read", "signature", 0, "done", ""},
      {"fuses read", "read-fuses", 0, "done", ""},
      {"usage", "write-flash", 2, "usage", "needs one file"},
      {"unknown command", "flash-it", 2, "usage", ""},
      {"mismatch declined", "--no --sim-state other.state --sim-chip ATmega8 signature", 1, "failed",
       "declined: Chip Signature doesn't match"},
      {"missing file", "write-flash 'gone \xE5\x90\x8D\xFF.hex'", 1, "failed", "gone \xE5\x90\x8D\xC3\xBF.hex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliRun run = Cli(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::vector<json> objects = Objects(run.out);
    ASSERT_FALSE(objects.empty());
    const json& result = objects.back();
    ASSERT_EQ(result["type"], "result") << run.out;
    EXPECT_EQ(result["outcome"], c.outcome);
    EXPECT_EQ(result["exit_status"], c.status);
    EXPECT_EQ(result["error"].is_null(), c.status == 0);
    EXPECT_NE(result["message"].get<std::string>().find(c.message), std::string::npos) << result.dump();
    if (std::string(c.name) == "signature read") {
      EXPECT_EQ(result["values"]["signature"], "1E : 95 : 0F");
      ASSERT_EQ(OfType(objects, "output").size(), 1u);
      EXPECT_EQ(OfType(objects, "output")[0]["text"], "1E : 95 : 0F");
      EXPECT_FALSE(OfType(objects, "log").empty());
    }
    if (std::string(c.name) == "fuses read") {
      EXPECT_TRUE(result["values"]["low"].is_string()) << result.dump();
      EXPECT_TRUE(result["values"]["high"].is_string()) << result.dump();
    }
    if (std::string(c.name) == "mismatch declined") {
      const std::vector<json> questions = OfType(objects, "question");
      ASSERT_EQ(questions.size(), 1u) << run.out;
      EXPECT_EQ(questions[0]["answer"], false);
    }
    if (c.status == 2) {
      EXPECT_NE(run.err.find("usage"), std::string::npos) << run.err;
    }
  }
}

}  // namespace
}  // namespace quorvel
