#include "chipdb/xml_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "core/texts.h"

namespace quorvel::chipdb {
namespace {

constexpr size_t npos = std::string::npos;

void ShowXmlError(OperatorPort& port, std::string_view text) {
  port.MessageBox(txt::kCaptionError.en, text, BoxIcon::Error);
}

// The whole file in one read where possible.
bool ReadWholeFile(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  out.clear();
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char block[65536];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(block, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// Step 4 for the text between one "<" and its ">".
void NormaliseTag(std::string_view inner, std::string& out) {
  size_t start = 0;
  while (start < inner.size() && inner[start] == ' ') ++start;  // blanks after "<"
  inner.remove_prefix(start);
  const size_t blank = inner.find(' ');
  if (blank == npos) {
    out.append(inner);
    return;
  }
  const size_t slash = inner.find('/', blank);
  out.append(inner.substr(0, blank));
  if (slash == npos) return;  // attributes up to ">" dropped
  out.push_back('/');
  size_t rest = slash + 1;
  while (rest < inner.size() && inner[rest] == ' ') ++rest;  // blanks after "/"
  out.append(inner.substr(rest));
}

std::string ClosingTagMessage(std::string_view name) {
  std::string m = txt::kXmlClosingTagHead.en;
  m += name;
  m += txt::kXmlClosingTagMiddle.en;
  m += "</";
  m += name;
  m += ">";
  m += txt::kXmlClosingTagTail.en;
  return m;
}

// Splits at single backslashes; an empty component stays (it is never found).
template <typename F>
void ForEachComponent(std::string_view path, F&& f) {
  size_t begin = 0;
  for (;;) {
    const size_t end = path.find('\\', begin);
    const bool last = end == npos;
    if (!f(path.substr(begin, last ? npos : end - begin), last)) return;
    if (last) return;
    begin = end + 1;
  }
}

const XMLAbstractNode* FindChild(const XMLTree& tree, std::string_view name, int index) {
  const XMLAbstractNode* first = nullptr;
  int seen = 0;
  for (const XMLAbstractNode* child : tree.children) {
    if (child->name != name) continue;
    if (!first) first = child;
    if (seen == index) return child;
    ++seen;
  }
  return first;  // fewer than index + 1 of that name: the first one
}

}  // namespace

std::string PrepareXmlText(std::string_view in, OperatorPort& port) {
  // Comments, searched from the start and then from the place of the last removal.
  std::string text;
  text.reserve(in.size());
  size_t pos = 0;
  for (;;) {
    const size_t open = in.find("<!--", pos);
    if (open == npos) {
      text.append(in.substr(pos));
      break;
    }
    text.append(in.substr(pos, open - pos));
    const size_t close = in.find("-->", open + 4);
    if (close == npos) {
      ShowXmlError(port, txt::kXmlUnclosedComment.en);
      break;  // the rest from "<!--" on is dropped
    }
    pos = close + 3;
  }
  // Control characters, values included.
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  // Tags.
  std::string out;
  out.reserve(text.size());
  pos = 0;
  for (;;) {
    const size_t lt = text.find('<', pos);
    const size_t gt = lt == npos ? npos : text.find('>', lt + 1);
    if (gt == npos) {
      out.append(text, pos, npos);
      break;
    }
    out.append(text, pos, lt + 1 - pos);
    NormaliseTag(std::string_view(text).substr(lt + 1, gt - lt - 1), out);
    out.push_back('>');
    pos = gt + 1;
  }
  return out;
}

XMLFile::XMLFile(const std::string& path, OperatorPort& port) : port_(port) {
  root_ = NewTree("root");
  std::string text;
  if (!ReadWholeFile(path, text)) {
    Error(txt::kXmlOpenError.en);
    return;
  }
  Parse(std::move(text));
}

XMLFile::XMLFile(XMLText text, OperatorPort& port) : port_(port) {
  root_ = NewTree("root");
  Parse(std::move(text.text));
}

void XMLFile::Error(std::string_view text) const { ShowXmlError(port_, text); }

XMLTree* XMLFile::NewTree(std::string name) {
  auto tree = std::make_unique<XMLTree>(std::move(name));
  XMLTree* raw = tree.get();
  nodes_.push_back(std::move(tree));
  return raw;
}

void XMLFile::AddLeaf(XMLTree* parent, std::string name, std::string value) {
  auto leaf = std::make_unique<XMLNode>(std::move(name), std::move(value));
  parent->children.push_back(leaf.get());
  nodes_.push_back(std::move(leaf));
}

// The levels are kept on an explicit stack instead of recursion so that deeply
// nested (or malformed) text cannot exhaust the call stack. The text is
// consumed from the front by moving `pos`.
//
// Whether a closing tag still occurs in the remaining text is remembered per
// tag: the text only shrinks from the front, so once a search from p found
// nothing, nothing is found from any later place either, and a closing tag
// found at c is still there for every place up to c. This keeps deeply nested
// or unclosed input from searching the whole text again for every tag.
void XMLFile::Parse(std::string raw) {
  const std::string text = PrepareXmlText(raw, port_);
  raw.clear();
  raw.shrink_to_fit();

  struct Search {
    size_t from = 0;
    size_t found = npos;
  };
  std::unordered_map<std::string, Search> searches;
  // First occurrence of `closing` at or after `pos`, or npos.
  const auto findClosing = [&](const std::string& closing, size_t pos) -> size_t {
    auto it = searches.find(closing);
    if (it != searches.end()) {
      const Search& s = it->second;
      if (s.found == npos && pos >= s.from) return npos;
      if (s.found != npos && pos <= s.found && pos >= s.from) return s.found;
    }
    const size_t found = text.find(closing, pos);
    searches[closing] = {pos, found};
    return found;
  };

  struct Level {
    XMLTree* tree;
    std::string closing;  // "</name>" of the element this level fills
  };
  std::vector<Level> levels;
  levels.push_back({root_, {}});
  size_t pos = 0;
  for (;;) {
    const size_t lt = text.find('<', pos);
    if (lt == npos || (lt + 1 < text.size() && text[lt + 1] == '/')) {
      // This level is finished; its parent looks for the closing tag again.
      if (levels.size() == 1) break;
      const std::string closing = std::move(levels.back().closing);
      levels.pop_back();
      const size_t close = findClosing(closing, pos);
      if (close == npos) {
        Error(ClosingTagMessage(std::string_view(closing).substr(2, closing.size() - 3)));
      } else {
        pos = close + closing.size();
      }
      continue;
    }
    const size_t gt = text.find('>', lt + 1);
    if (gt == npos) {
      Error(txt::kXmlUnclosedTag.en);
      pos = text.size();  // nothing after it can form a tag
      continue;
    }
    std::string name = text.substr(lt + 1, gt - lt - 1);
    pos = gt + 1;  // the tag and any text before it are consumed
    if (name.empty()) {
      Error(txt::kXmlUnnamedTag.en);
      continue;
    }
    XMLTree* parent = levels.back().tree;
    if (name.back() == '/') {
      name.pop_back();
      AddLeaf(parent, std::move(name), {});
      continue;
    }
    std::string closing = "</" + name + ">";
    if (findClosing(closing, pos) == npos) Error(ClosingTagMessage(name));
    // A leaf exactly when the next "<" begins the closing tag (a closing tag
    // found further on would have its own "<" first).
    const size_t next = text.find('<', pos);
    if (next != npos && text.compare(next, closing.size(), closing) == 0) {
      AddLeaf(parent, std::move(name), text.substr(pos, next - pos));
      pos = next + closing.size();
      continue;
    }
    XMLTree* tree = NewTree(std::move(name));
    parent->children.push_back(tree);
    levels.push_back({tree, std::move(closing)});
  }
}

bool XMLFile::Exists(std::string_view path) const {
  const XMLTree* tree = root_;
  bool found = false;
  ForEachComponent(path, [&](std::string_view component, bool last) {
    if (!tree || component.empty()) return false;
    const XMLAbstractNode* node = FindChild(*tree, component, 0);
    if (!node) return false;
    if (last) {
      found = true;
      return false;
    }
    if (node->kind != XMLAbstractNode::kElement) return false;
    tree = static_cast<const XMLTree*>(node);
    return true;
  });
  return found;
}

std::string XMLFile::GetValue(std::string_view path, int index) const {
  const XMLTree* tree = root_;
  std::string value;
  ForEachComponent(path, [&](std::string_view component, bool last) {
    const XMLAbstractNode* node = component.empty() ? nullptr : FindChild(*tree, component, last ? index : 0);
    if (!node) {
      std::string m = txt::kXmlNodeHead.en;
      m += component;
      m += txt::kXmlNodeNotFoundTail.en;
      Error(m);
      return false;
    }
    if (last) {
      if (node->kind == XMLAbstractNode::kLeaf) {
        value = static_cast<const XMLNode*>(node)->value;
      } else {
        std::string m = txt::kXmlNodeHead.en;
        m += component;
        m += txt::kXmlNotElementTail.en;
        Error(m);
      }
      return false;
    }
    if (node->kind != XMLAbstractNode::kElement) {
      std::string m = txt::kXmlIllegalPathHead.en;
      m += path;
      m += txt::kXmlIllegalPathTail.en;
      Error(m);
      return false;
    }
    tree = static_cast<const XMLTree*>(node);
    return true;
  });
  return value;
}

}  // namespace quorvel::chipdb
