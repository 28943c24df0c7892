// The reader of the chip catalogue and the part descriptions: a small reader
// for the subset of XML these files use. It loads a whole file, strips comments
// and attributes, builds a tree of named elements and text leaves, and answers
// path queries such as "CLASS0\TYPE1\PART2\NAME". Texts are the file's bytes,
// unchanged (no character or entity decoding). Errors are shown through the
// operator port (English only, caption "Error") and the work goes on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/operator_port.h"

namespace quorvel::chipdb {

class XMLAbstractNode {
 public:
  enum Kind : int32_t { kLeaf = 0, kElement = 1 };
  XMLAbstractNode(std::string name, int32_t kind) : name(std::move(name)), kind(kind) {}
  virtual ~XMLAbstractNode() = default;

  std::string name;  // the tag name exactly as written
  int32_t kind;
};

// An element: its children in document order (owned by the document).
class XMLTree : public XMLAbstractNode {
 public:
  explicit XMLTree(std::string name) : XMLAbstractNode(std::move(name), kElement) {}
  std::vector<XMLAbstractNode*> children;
};

// A leaf with its value text.
class XMLNode : public XMLAbstractNode {
 public:
  XMLNode(std::string name, std::string value) : XMLAbstractNode(std::move(name), kLeaf), value(std::move(value)) {}
  std::string value;
};

// Document text handed over in memory instead of a file name.
struct XMLText {
  std::string text;
};

class XMLFile {
 public:
  // Loads and parses the file at once. Never fails: a file that cannot be
  // opened gives an empty document; after a parse error the nodes built so
  // far stay.
  XMLFile(const std::string& path, OperatorPort& port);
  XMLFile(XMLText text, OperatorPort& port);
  XMLFile(const XMLFile&) = delete;
  XMLFile& operator=(const XMLFile&) = delete;

  // Does the backslash-separated path lead to a node (leaf or element)?
  bool Exists(std::string_view path) const;
  // The value of the leaf at the path; `index` chooses among same-named
  // siblings for the last component (the first one when there are too few).
  // A missing node, a leaf in the middle of the path or an element at its end
  // is reported and gives an empty text.
  std::string GetValue(std::string_view path, int index = 0) const;

  const XMLTree& Root() const { return *root_; }

 private:
  void Parse(std::string text);
  void Error(std::string_view text) const;
  XMLTree* NewTree(std::string name);
  void AddLeaf(XMLTree* parent, std::string name, std::string value);

  OperatorPort& port_;
  std::vector<std::unique_ptr<XMLAbstractNode>> nodes_;  // every node, root first
  XMLTree* root_ = nullptr;
};

// The text processing before the tree is built, exposed for tests: comments
// removed (an unclosed comment cuts the text and is reported), line feeds,
// carriage returns and tabs blanked, and tags normalised (attributes dropped).
std::string PrepareXmlText(std::string_view text, OperatorPort& port);

}  // namespace quorvel::chipdb
