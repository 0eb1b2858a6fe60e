// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "report_xml.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vekreport {
namespace {

// Names are matched on ASCII ranges only. Any other byte ends a name, and readName() then returns
// an empty string if it was the first one, which run() reports as an error for start tags and
// attributes.
bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':';
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Appends `cp` as one to four UTF-8 bytes: the lead byte carries the length and the top bits, each
// later byte six more bits. For 0xE9 that is 0xC0 | 3 and 0x80 | 0x29, so C3 A9. decode() has
// already refused values above 0x10FFFF, so four bytes are enough.
void appendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A single forward pass over the document with `pos_` as the only cursor. It keeps a reference to
// the text, so the string must outlive the parser.
class Parser {
 public:
  explicit Parser(const std::string& doc) : s_(doc) {}

  // In the main loop a `break` means the input ended early and the tree so far is kept, while
  // `return fail(...)` means it is malformed and the tree is dropped.
  std::unique_ptr<XmlNode> run(bool* truncated, std::string* error) {
    std::unique_ptr<XmlNode> root;
    // The elements still waiting for an end tag, innermost last. The pointers do not own: each
    // node belongs to `root` or to its parent's `children`, and stays at its address when that
    // vector grows.
    std::vector<XmlNode*> open;
    while (pos_ < s_.size()) {
      if (s_[pos_] != '<') {
        std::string text;
        if (!readText(&text)) return fail(error);
        // Text outside the top-level element is decoded, so a bad entity there still fails, and
        // then dropped.
        if (!open.empty()) open.back()->text += text;
        continue;
      }
      if (startsWith("<?")) {
        if (!skipPast("?>")) break;
        continue;
      }
      // Comments and CDATA have to be tested before the plain "<!" case, which would match them
      // too and stop at the first '>', even one inside the comment.
      if (startsWith("<!--")) {
        if (!skipPast("-->")) break;
        continue;
      }
      if (startsWith("<![CDATA[")) {
        size_t end = s_.find("]]>", pos_ + 9);
        if (end == std::string::npos) break;
        // The 9 is the length of "<![CDATA[". The content is appended without decode(), so '<' and
        // '&' in it stay literal.
        if (!open.empty()) open.back()->text += s_.substr(pos_ + 9, end - pos_ - 9);
        pos_ = end + 3;
        continue;
      }
      if (startsWith("<!")) {
        if (!skipPast(">")) break;
        continue;
      }
      if (startsWith("</")) {
        pos_ += 2;
        std::string name = readName();
        skipSpace();
        // An end tag cut off in its name is not compared with the open element; that element just
        // stays open.
        if (pos_ >= s_.size()) break;
        if (s_[pos_] != '>') return fail(error, "malformed end tag");
        ++pos_;
        if (open.empty() || open.back()->name != name)
          return fail(error, "end tag </" + name + "> does not match");
        open.back()->closed = true;
        open.pop_back();
        continue;
      }
      // Start tag.
      ++pos_;
      // The node joins the tree only once its tag is complete, so a tag cut off among its
      // attributes leaves no half-filled element behind.
      auto node = std::make_unique<XmlNode>();
      node->name = readName();
      if (node->name.empty()) return fail(error, "element without a name");
      bool selfClosing = false;
      bool complete = false;
      while (pos_ < s_.size()) {
        skipSpace();
        if (pos_ >= s_.size()) break;
        if (s_[pos_] == '>') {
          ++pos_;
          complete = true;
          break;
        }
        if (startsWith("/>")) {
          pos_ += 2;
          selfClosing = true;
          complete = true;
          break;
        }
        std::string key = readName();
        if (key.empty()) return fail(error, "bad attribute in <" + node->name + ">");
        skipSpace();
        if (pos_ >= s_.size()) break;
        if (s_[pos_] != '=') return fail(error, "attribute " + key + " without a value");
        ++pos_;
        skipSpace();
        if (pos_ >= s_.size()) break;
        char quote = s_[pos_];
        if (quote != '"' && quote != '\'') return fail(error, "unquoted attribute " + key);
        size_t end = s_.find(quote, pos_ + 1);
        if (end == std::string::npos) {
          // The closing quote never came, so the rest of the input belongs to this value and the
          // tag is incomplete.
          pos_ = s_.size();
          break;
        }
        std::string value;
        // The closing quote is searched for in the raw text and entities are decoded afterwards,
        // so a &quot; inside the value does not end it.
        if (!decode(s_.substr(pos_ + 1, end - pos_ - 1), &value)) return fail(error, "bad entity in " + key);
        // A repeated attribute keeps its last value.
        node->attrs[key] = value;
        pos_ = end + 1;
      }
      if (!complete) break;  // cut off inside a tag
      // Taken before the moves below, which leave `node` empty.
      XmlNode* raw = node.get();
      if (selfClosing) raw->closed = true;
      if (open.empty()) {
        if (root) return fail(error, "second top-level element <" + raw->name + ">");
        root = std::move(node);
      } else {
        open.back()->children.push_back(std::move(node));
      }
      if (!selfClosing) open.push_back(raw);
    }
    // Reached with empty input, with text alone, or when the input ended before the first start
    // tag was complete.
    if (!root) {
      *error = "no element in the document";
      return nullptr;
    }
    *truncated = !open.empty() || !root->closed;
    return root;
  }

 private:
  // Returns a null pointer so that callers can return the call itself. The offset is wherever
  // `pos_` stands at that moment.
  std::unique_ptr<XmlNode> fail(std::string* error, const std::string& why = "bad character data") {
    *error = why + " at byte " + std::to_string(pos_);
    return nullptr;
  }
  // compare() shortens its range at the end of the string, so a prefix longer than the remaining
  // input simply does not match. `pos_` must not exceed the size.
  bool startsWith(const char* p) const { return s_.compare(pos_, std::char_traits<char>::length(p), p) == 0; }
  // Moves behind the next `p`, or to the end of the input with false when there is none.
  bool skipPast(const char* p) {
    size_t end = s_.find(p, pos_);
    if (end == std::string::npos) {
      pos_ = s_.size();
      return false;
    }
    pos_ = end + std::char_traits<char>::length(p);
    return true;
  }
  void skipSpace() {
    while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
  }
  std::string readName() {
    size_t start = pos_;
    while (pos_ < s_.size() && isNameChar(s_[pos_])) ++pos_;
    return s_.substr(start, pos_ - start);
  }
  bool readText(std::string* out) {
    size_t end = s_.find('<', pos_);
    if (end == std::string::npos) end = s_.size();
    bool ok = decode(s_.substr(pos_, end - pos_), out);
    pos_ = end;
    return ok;
  }
  // Decodes in one pass and never rescans its output, so "&amp;lt;" becomes the text "&lt;" and
  // not '<'.
  static bool decode(const std::string& in, std::string* out) {
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] != '&') {
        out->push_back(in[i]);
        continue;
      }
      size_t semi = in.find(';', i);
      // The limit keeps a stray '&' from pairing with a distant ';'. The longest plain hexadecimal
      // reference, "&#x10FFFF;", has a distance of 9.
      if (semi == std::string::npos || semi - i > 12) return false;
      std::string ent = in.substr(i + 1, semi - i - 1);
      if (ent == "lt") {
        out->push_back('<');
      } else if (ent == "gt") {
        out->push_back('>');
      } else if (ent == "amp") {
        out->push_back('&');
      } else if (ent == "quot") {
        out->push_back('"');
      } else if (ent == "apos") {
        out->push_back('\'');
      } else if (ent.size() > 1 && ent[0] == '#') {
        bool hex = ent[1] == 'x' || ent[1] == 'X';
        const char* digits = ent.c_str() + (hex ? 2 : 1);
        char* end = nullptr;
        unsigned long cp = std::strtoul(digits, &end, hex ? 16 : 10);
        // Refuses a reference without digits ("&#x;"), one with trailing characters ("&#6z;") and
        // a number beyond the Unicode range, which includes strtoul's overflow value.
        if (end == digits || *end != '\0' || cp > 0x10FFFF) return false;
        appendUtf8(out, static_cast<uint32_t>(cp));
      } else {
        return false;
      }
      // The loop's own increment then steps over the ';'.
      i = semi;
    }
    return true;
  }

  const std::string& s_;
  size_t pos_ = 0;
};

}  // namespace

std::unique_ptr<XmlNode> parseXml(const std::string& doc, bool* truncated, std::string* error) {
  *truncated = false;
  return Parser(doc).run(truncated, error);
}

// Binary mode keeps the bytes as they are in the file, so the offsets in error messages fit it. An
// empty file gets as far as the parser and fails there for having no element.
std::unique_ptr<XmlNode> readXmlFile(const std::string& path, bool* truncated, std::string* error) {
  *truncated = false;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return nullptr;
  }
  std::stringstream text;
  text << in.rdbuf();
  return parseXml(text.str(), truncated, error);
}

namespace {
// Adds a match before descending into it, which gives document order and also finds matches nested
// in other matches.
void collect(const XmlNode& n, const std::string& name, std::vector<const XmlNode*>* out) {
  for (const auto& c : n.children) {
    if (c->name == name) out->push_back(c.get());
    collect(*c, name, out);
  }
}
}  // namespace

// The pointers refer into the tree under `n` and are valid only as long as it is.
std::vector<const XmlNode*> findAll(const XmlNode& n, const std::string& name) {
  std::vector<const XmlNode*> found;
  collect(n, name, &found);
  return found;
}

// Once `first` is found, the search from the back finds something too. For "  a b " the two are 2
// and 4, so three characters are kept.
std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace vekreport
