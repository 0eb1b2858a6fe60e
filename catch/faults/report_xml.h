// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// A small reader for Catch2's XML reporter output: enough XML (elements,
// attributes, text, entities, comments, declarations) to walk the report as
// a tree. Catch2 writes well-formed XML; anything else is reported as an
// error with its byte offset rather than guessed at.
#ifndef VEK_FAULTS_REPORT_XML_H
#define VEK_FAULTS_REPORT_XML_H

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vekfault {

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

}  // namespace vekfault

#endif  // VEK_FAULTS_REPORT_XML_H
