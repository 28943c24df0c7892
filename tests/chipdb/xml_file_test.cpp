#include "chipdb/xml_file.h"

#include <gtest/gtest.h>

#include "tests/chipdb/temp_dir.h"
#include "tests/support/recording_port.h"

namespace quorvel::chipdb {
namespace {

using test::RecordingPort;

const std::string kClosingFuse = "Closing tag not found! Opening tag '<FUSE>' found, but not closing '</FUSE>'.";

struct ValueCase {
  const char* name;
  std::string text;
  const char* path;
  int index;
  std::string value;
};

class XmlValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(XmlValueTest, GivesTheLeafValue) {
  const ValueCase& c = GetParam();
  RecordingPort port;
  XMLFile doc(XMLText{c.text}, port);
  EXPECT_TRUE(doc.Exists(c.path));
  EXPECT_EQ(doc.GetValue(c.path, c.index), c.value);
  EXPECT_TRUE(port.boxes.empty()) << port.boxes.front().text;
}

INSTANTIATE_TEST_SUITE_P(
    Quirks, XmlValueTest,
    ::testing::Values(
        ValueCase{"Attributes", "<A x=\"1\" y='2'>v</A>", "A", 0, "v"}, ValueCase{"SelfClosing", "<A />", "A", 0, ""},
        ValueCase{"SelfClosingWithAttributes", "<A k='v' / >", "A", 0, ""},
        ValueCase{"EmptyPair", "<A></A>", "A", 0, ""}, ValueCase{"BlanksKept", "<A> 5 </A>", "A", 0, " 5 "},
        ValueCase{"LineBreakBecomesBlank", "<A>1\r\n2\t3</A>", "A", 0, "1  2 3"},
        ValueCase{"CommentInsideValue", "<A>1<!-- note -->2</A>", "A", 0, "12"},
        ValueCase{"CommentsAnywhere", "<!-- a --><R><!--b--><A>x</A><!-- <B>y</B> --></R>", "R\\A", 0, "x"},
        ValueCase{"StrayTextLost", "<A><B>x</B>stray<C>y</C></A>", "A\\C", 0, "y"},
        ValueCase{"NestedSameName", "<A><A>x</A></A>", "A\\A", 0, "x"},
        ValueCase{"SecondSibling", "<R><E>a</E><E>b</E><E>c</E></R>", "R\\E", 1, "b"},
        ValueCase{"ThirdSibling", "<R><E>a</E><E>b</E><E>c</E></R>", "R\\E", 2, "c"},
        ValueCase{"TooFewSiblingsGiveFirst", "<R><E>a</E><E>b</E><E>c</E></R>", "R\\E", 5, "a"},
        ValueCase{"NegativeIndexGivesFirst", "<R><E>a</E><E>b</E></R>", "R\\E", -3, "a"},
        ValueCase{"ClosingTagWithBlank", "<A>v</A >", "A", 0, "v"},
        ValueCase{"BlankAfterOpeningBracket", "< A>v</A>", "A", 0, "v"},
        ValueCase{"EntitiesUndecoded", "<A>&lt;x&amp;</A>", "A", 0, "&lt;x&amp;"},
        ValueCase{"BytesUnchanged", "<A>\xe8\x8a\xaf\xb5</A>", "A", 0, "\xe8\x8a\xaf\xb5"},
        ValueCase{"CaseSensitiveNames", "<R><a>1</a><A>2</A></R>", "R\\A", 0, "2"}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

TEST(XmlReaderTest, NormalisesTags) {
  RecordingPort port;
  EXPECT_EQ(PrepareXmlText("< name attr='x'>", port), "<name>");
  EXPECT_EQ(PrepareXmlText("<name attr='x' />", port), "<name/>");
  EXPECT_EQ(PrepareXmlText("</name >", port), "</name>");
  EXPECT_EQ(PrepareXmlText("<a href=\"x/y\">", port), "<a/y\">");  // the "/" of the value counts
  EXPECT_EQ(PrepareXmlText("a<b\nc>d", port), "a<b>d");
  EXPECT_EQ(PrepareXmlText("x < y", port), "x < y");  // no ">": the scan stops
  EXPECT_TRUE(port.boxes.empty());
}

TEST(XmlReaderTest, ExistsWalksElementsOnly) {
  RecordingPort port;
  XMLFile doc(XMLText{"<A>leaf</A><B><C>x</C><D><E/></D></B>"}, port);
  struct {
    const char* path;
    bool exists;
  } cases[] = {{"A", true},    {"A\\B", false},   {"B", true}, {"B\\C", true},  {"B\\D", true},     {"B\\D\\E", true},
               {"B\\", false}, {"B\\\\C", false}, {"", false}, {"root", false}, {"B\\C\\X", false}, {"b", false}};
  for (const auto& c : cases) EXPECT_EQ(doc.Exists(c.path), c.exists) << c.path;
  EXPECT_TRUE(port.boxes.empty());
}

TEST(XmlReaderTest, GetValueErrorsAreReportedAndGiveEmptyText) {
  RecordingPort port;
  XMLFile doc(XMLText{"<A>leaf</A><B><C>x</C></B>"}, port);
  struct {
    const char* path;
    std::string message;
  } cases[] = {{"X", "Node 'X' not found!"},
               {"B\\Y", "Node 'Y' not found!"},
               {"A\\C", "Illegal path: (A\\C)!"},
               {"B", "Node 'B' is not an element!"},
               {"B\\", "Node '' not found!"}};
  for (const auto& c : cases) {
    port.boxes.clear();
    EXPECT_EQ(doc.GetValue(c.path), "") << c.path;
    ASSERT_EQ(port.boxes.size(), 1u) << c.path;
    EXPECT_EQ(port.boxes[0].caption, "Error");
    EXPECT_EQ(port.boxes[0].icon, BoxIcon::Error);
    EXPECT_EQ(port.boxes[0].text, c.message);
  }
}

struct MalformedCase {
  const char* name;
  std::string text;
  std::vector<std::string> messages;
  const char* keptPath;  // a node built before the error that must stay (or "")
};

class XmlMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(XmlMalformedTest, ReportsAndKeepsWhatWasBuilt) {
  const MalformedCase& c = GetParam();
  RecordingPort port;
  XMLFile doc(XMLText{c.text}, port);
  EXPECT_EQ(port.Errors(), c.messages);
  for (const auto& b : port.boxes) EXPECT_EQ(b.caption, "Error");
  if (*c.keptPath) {
    EXPECT_TRUE(doc.Exists(c.keptPath)) << c.keptPath;
  }
}

const char* kUnclosedComment =
    "Unclosed comment tag encountered! Comment start-tag '<!--' found, but no closing '-->'.";
const char* kUnclosedTag = "Unclosed tag encountered! Tag start token '<' found, but no closing '>'.";
const char* kUnnamed = "Unnamed tag encountered! No text between '<' and '>'.";

INSTANTIATE_TEST_SUITE_P(
    Errors, XmlMalformedTest,
    ::testing::Values(
        MalformedCase{"UnclosedCommentCutsTheRest", "<A>1</A><!-- <B>2</B>", {kUnclosedComment}, "A"},
        MalformedCase{"UnclosedTag", "<A>1</A><B", {kUnclosedTag}, "A"},
        MalformedCase{"UnnamedTag", "<A>1</A><><B>2</B>", {kUnnamed}, "B"},
        MalformedCase{
            "MissingClosingTagTwice", "<R><FUSE><LOW>1</LOW></R>", {kClosingFuse, kClosingFuse}, "R\\FUSE\\LOW"},
        MalformedCase{"XmlDeclaration",
                      "<?xml version=\"1.0\"?><AVRPART><X>1</X></AVRPART>",
                      {"Closing tag not found! Opening tag '<?xml>' found, but not closing '</?xml>'.",
                       "Closing tag not found! Opening tag '<?xml>' found, but not closing '</?xml>'."},
                      "?xml\\AVRPART\\X"},
        MalformedCase{"ManyBrackets", std::string(20000, '<'), {kUnclosedTag}, ""},
        MalformedCase{"LoneBracket", "<", {kUnclosedTag}, ""}, MalformedCase{"ClosingOnly", "</A>", {}, ""}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

TEST(XmlReaderTest, XmlDeclarationHidesTheRealTopElement) {
  RecordingPort port;
  XMLFile doc(XMLText{"<?xml version=\"1.0\"?><AVRPART><X>1</X></AVRPART>"}, port);
  EXPECT_FALSE(doc.Exists("AVRPART"));
}

TEST(XmlReaderTest, UnclosedElementsReportTwiceEachAndKeepTheirChildren) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "<a>";
  text += "<b>v</b>";
  RecordingPort port;
  XMLFile doc(XMLText{text}, port);
  EXPECT_EQ(port.Errors().size(), 4000u);
  std::string path;
  for (int i = 0; i < 2000; ++i) path += "a\\";
  EXPECT_EQ(doc.GetValue(path + "b"), "v");
}

TEST(XmlReaderTest, DeeplyNestedElementsParseAndFreeWithoutRecursion) {
  std::string text;
  const int depth = 20000;
  for (int i = 0; i < depth; ++i) text += "<a>";
  text += "<b>v</b>";
  for (int i = 0; i < depth; ++i) text += "</a>";
  RecordingPort port;
  XMLFile doc(XMLText{text}, port);
  EXPECT_TRUE(port.boxes.empty());
  EXPECT_TRUE(doc.Exists("a\\a\\a"));
}

TEST(XmlReaderTest, MissingFileGivesAnEmptyDocument) {
  test::TempDir dir;
  RecordingPort port;
  XMLFile doc(dir.Path() + "/nope.xml", port);
  EXPECT_EQ(port.Errors(), std::vector<std::string>{"Error opening XML file for input!"});
  EXPECT_FALSE(doc.Exists("A"));
  EXPECT_TRUE(doc.Root().children.empty());
  XMLFile folder(dir.Path(), port);  // a folder is not a file either
  EXPECT_EQ(port.Errors().size(), 2u);
}

TEST(XmlReaderTest, ReadsAFileLargerThanOneBlock) {
  test::TempDir dir;
  std::string text = "<R>";
  for (int i = 0; i < 10000; ++i) text += "<E>" + std::to_string(i) + "</E>\r\n";
  text += "<Last>end</Last></R>";
  ASSERT_GT(text.size(), 65536u);
  RecordingPort port;
  XMLFile doc(dir.Write("big.xml", text), port);
  EXPECT_EQ(doc.GetValue("R\\E", 9999), "9999");
  EXPECT_EQ(doc.GetValue("R\\Last"), "end");
  EXPECT_TRUE(port.boxes.empty());
}

}  // namespace
}  // namespace quorvel::chipdb
