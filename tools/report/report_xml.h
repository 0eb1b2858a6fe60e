// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The project's one reader of Catch2's XML reporter output: enough XML (elements,
// attributes, text, entities, comments, declarations) to walk the report as
// a tree. Catch2 writes well-formed XML; anything else is reported as an
// error with its byte offset rather than guessed at.
#ifndef VEK_TOOLS_REPORT_REPORT_XML_H
#define VEK_TOOLS_REPORT_REPORT_XML_H

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vekreport {

struct XmlNode {
  std::string name;
  std::map<std::string, std::string> attrs;
  std::string text;  // character data directly inside this element
  std::vector<std::unique_ptr<XmlNode>> children;
  bool closed = false;  // the end tag was seen

  std::string attr(const std::string& key, const std::string& fallback = "") const {
    auto it = attrs.find(key);
    return it == attrs.end() ? fallback : it->second;
  }
  const XmlNode* child(const std::string& childName) const {
    for (const auto& c : children)
      if (c->name == childName) return c.get();
    return nullptr;
  }
};

// Parses `doc`. A document cut off before its end (a crashed writer) still
// yields the elements read so far, with `closed` false on those left open,
// and `truncated` set. Returns nullptr with `error` set on malformed input.
std::unique_ptr<XmlNode> parseXml(const std::string& doc, bool* truncated, std::string* error);
// The same for a file; a file that cannot be read is an error too.
std::unique_ptr<XmlNode> readXmlFile(const std::string& path, bool* truncated, std::string* error);

// Every element named `name` below `n` (not `n` itself), in document order.
std::vector<const XmlNode*> findAll(const XmlNode& n, const std::string& name);

// `text` without white space at either end: the writer indents element text.
std::string trimmed(const std::string& text);

}  // namespace vekreport

#endif  // VEK_TOOLS_REPORT_REPORT_XML_H
