// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The reader of Catch2's XML reports: elements, attributes, text, entities,
// a report cut off by a crash, malformed input and the lookup helpers.
#include "report_xml.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <string>

TEST_CASE("report: a report reads as a tree with decoded text and attributes") {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- comment -->\n"
      "<Catch2TestRun name=\"a&amp;b\">\n"
      "  <TestCase name=\"one\" filename=\"/x/y.cc\" line=\"7\">\n"
      "    <Section name=\"s\"><Info filename=\"f\" line=\"1\">\n      first &lt;&gt;&quot;&apos; "
      "&#65;&#x42;\n"
      "    </Info></Section>\n"
      "    <Info filename=\"f\" line=\"2\"><![CDATA[raw <text>]]></Info>\n"
      "    <OverallResult success=\"true\" skips=\"0\"/>\n"
      "  </TestCase>\n"
      "  <OverallResults successes=\"1\" failures=\"0\"/>\n"
      "</Catch2TestRun>\n";
  // Starts as true so that the check below proves the parser cleared it.
  bool truncated = true;
  std::string error;
  const auto root = vekreport::parseXml(doc, &truncated, &error);
  REQUIRE(root);
  CHECK_FALSE(truncated);
  CHECK(root->name == "Catch2TestRun");
  CHECK(root->attr("name") == "a&b");
  CHECK(root->attr("missing", "fallback") == "fallback");
  REQUIRE(root->child("TestCase"));
  CHECK(root->child("TestCase")->attr("line") == "7");
  CHECK(root->child("OverallResults")->attr("failures") == "0");
  CHECK(root->child("Nothing") == nullptr);

  // The first Info lies inside a Section and the second directly in the TestCase, so a search of
  // one level alone would not find both.
  const auto infos = vekreport::findAll(*root, "Info");
  REQUIRE(infos.size() == 2);  // in document order, at any depth
  CHECK(infos[0]->attr("line") == "1");
  // &#65; is decimal for 'A' and &#x42; is hexadecimal 66, 'B'. The line breaks and indentation
  // around the text are part of it until trimmed() takes them off.
  CHECK(vekreport::trimmed(infos[0]->text) == "first <>\"' AB");
  CHECK(infos[1]->text == "raw <text>");
  CHECK(vekreport::findAll(*infos[0], "Info").empty());
  // Names are compared whole, so OverallResults is not a match. A self-closing element counts as
  // closed.
  CHECK(vekreport::findAll(*root, "OverallResult").front()->closed);
}

TEST_CASE("report: a report cut off keeps what was read and says so") {
  bool truncated = false;
  std::string error;
  // The input ends inside the end tag of Expression. That tag never takes effect, so Expression,
  // TestCase and the root all stay open, while Original was finished before the cut.
  const auto root = vekreport::parseXml(
      "<Catch2TestRun><TestCase name=\"t\"><Expression success=\"false\"><Original>x</Original></Expr",
      &truncated, &error);
  REQUIRE(root);
  CHECK(truncated);
  CHECK_FALSE(root->closed);
  const auto expressions = vekreport::findAll(*root, "Expression");
  REQUIRE(expressions.size() == 1);
  CHECK_FALSE(expressions[0]->closed);
  CHECK(expressions[0]->child("Original")->closed);
}

TEST_CASE("report: malformed documents are errors, not guesses") {
  // In order: two inputs with no element, a wrong end tag, an unquoted value, an unknown entity, a
  // second top-level element and an attribute without a value.
  const std::string doc = GENERATE(as<std::string>{}, "", "plain text", "<a></b>", "<a x=1></a>",
                                   "<a>&bogus;</a>", "<a/><b/>", "<a x></a>");
  CAPTURE(doc);
  bool truncated = false;
  std::string error;
  CHECK(vekreport::parseXml(doc, &truncated, &error) == nullptr);
  CHECK_FALSE(error.empty());
}

TEST_CASE("report: a file that cannot be read is an error naming it") {
  bool truncated = false;
  std::string error;
  // The file is never opened, so the message has the path and no byte offset.
  CHECK(vekreport::readXmlFile("/nonexistent/report.xml", &truncated, &error) == nullptr);
  CHECK(error == "cannot read /nonexistent/report.xml");
}

// The space inside "a b" has to stay, and text of white space alone becomes empty.
TEST_CASE("report: trimming removes white space at both ends only") {
  CHECK(vekreport::trimmed("  \n\t a b \n ") == "a b");
  CHECK(vekreport::trimmed(" \n ").empty());
  CHECK(vekreport::trimmed("x") == "x");
}
