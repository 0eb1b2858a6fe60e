// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Fuzz entry point for the reader of Catch2's XML reports (parseXml and the
// walks over its tree that the checkers use).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "report_xml.h"

namespace {

// Every element has a name, and a document that was not cut off has every
// element closed. Walked with an explicit stack: depth is the input's to choose.
void checkTree(const vekreport::XmlNode& root, bool truncated) {
  std::vector<const vekreport::XmlNode*> todo = {&root};
  while (!todo.empty()) {
    const vekreport::XmlNode* n = todo.back();
    todo.pop_back();
    VEK_FUZZ_CHECK(!n->name.empty());
    if (!truncated) VEK_FUZZ_CHECK(n->closed);
    for (const auto& c : n->children) {
      VEK_FUZZ_CHECK(c != nullptr);
      todo.push_back(c.get());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string doc(reinterpret_cast<const char*>(data), size);
  bool truncated = false;
  std::string error;
  const auto root = vekreport::parseXml(doc, &truncated, &error);
  if (!root) {
    VEK_FUZZ_CHECK(!error.empty());
    return 0;
  }
  VEK_FUZZ_CHECK(error.empty());
  checkTree(*root, truncated);
  // findAll sees every element below the root once: as many as the walk
  // counted, for the first child's name.
  if (!root->children.empty()) {
    const std::string& name = root->children[0]->name;
    size_t expected = 0;
    std::vector<const vekreport::XmlNode*> todo = {root.get()};
    while (!todo.empty()) {
      const vekreport::XmlNode* n = todo.back();
      todo.pop_back();
      for (const auto& c : n->children) {
        expected += c->name == name;
        todo.push_back(c.get());
      }
    }
    VEK_FUZZ_CHECK(vekreport::findAll(*root, name).size() == expected);
  }
  VEK_FUZZ_CHECK(vekreport::trimmed(root->text).size() <= root->text.size());
  return 0;
}
