/*
 * Turns typed plan records into generic Element trees and writes those as indented XML. Data flows
 * from the leaves up: a record's ToElement copies its fields into attributes and converts nested
 * records into children, then WriteXml walks the finished tree recursively. Escaping happens at
 * writing, so an Element holds raw text, and a value escaped beforehand would come out escaped
 * twice. Element and attribute names are written as they stand.
 */
#include "generator/jmeter_plan.h"

#include <string_view>

#include "golang/utf8.h"

namespace vtr::generator::jmeter {
namespace {

const char* Bool(bool value) { return value ? "true" : "false"; }

// Converts the records in vector order and adds them after the children already there, so the
// order of the AppendAll calls in a ToElement is the order of the child groups in the XML.
template <typename Record>
void AppendAll(const std::vector<Record>& records, Element* parent) {
  for (const Record& record : records) parent->children.push_back(record.ToElement());
}

// Whether XML 1.0 can hold the character (tab, line feed and carriage
// return are the only controls it allows).
bool IsXmlChar(uint32_t rune) {
  if (rune == 0x9 || rune == 0xA || rune == 0xD) return true;
  if (rune < 0x20) return false;
  // Surrogates are halves of UTF-16 pairs, not characters of their own.
  if (rune >= 0xD800 && rune <= 0xDFFF) return false;
  return rune != 0xFFFE && rune != 0xFFFF && rune <= 0x10FFFF;
}

constexpr std::string_view kBaseIndent = "  ";
constexpr std::string_view kLevelIndent = "    ";

// Appends the element and, by recursion, its subtree. At level 1 a line starts with 2 + 4 = 6
// blanks.
void Write(const Element& element, int level, std::string* out) {
  // The break goes before an element rather than after it, so the text neither starts nor ends
  // with one. This relies on *out being empty at the root.
  if (!out->empty()) *out += '\n';
  *out += kBaseIndent;
  for (int i = 0; i < level; ++i) *out += kLevelIndent;
  *out += '<';
  *out += element.name;
  for (const auto& [name, value] : element.attributes) {
    *out += ' ';
    *out += name;
    *out += "=\"";
    *out += EscapeXml(value);
    *out += '"';
  }
  *out += '>';
  if (element.children.empty()) {
    *out += EscapeXml(element.text);
  } else {
    for (const Element& child : element.children) Write(child, level + 1, out);
    *out += '\n';
    *out += kBaseIndent;
    for (int i = 0; i < level; ++i) *out += kLevelIndent;
  }
  *out += "</";
  *out += element.name;
  *out += '>';
}

}  // namespace

Element StringProp::ToElement() const { return {"stringProp", {{"name", name}}, value, {}}; }

Element BoolProp::ToElement() const { return {"boolProp", {{"name", name}}, Bool(value), {}}; }

// Collections hold element props in turn, so this and CollectionProp::ToElement call each other
// down to the innermost record.
Element ElementProp::ToElement() const {
  Element element{"elementProp",
                  {{"name", name},
                   {"elementType", elementType},
                   {"guiclass", guiclass},
                   {"testclass", testclass},
                   {"enabled", Bool(enabled)}},
                  "",
                  {}};
  AppendAll(stringProps, &element);
  AppendAll(boolProps, &element);
  AppendAll(collectionProps, &element);
  return element;
}

Element CollectionProp::ToElement() const {
  Element element{"collectionProp", {{"name", name}}, "", {}};
  AppendAll(elementProps, &element);
  return element;
}

Element TestPlan::ToElement() const {
  Element element{"TestPlan",
                  {{"testname", testname},
                   {"guiclass", guiclass},
                   {"testclass", testclass},
                   {"enabled", Bool(enabled)}},
                  "",
                  {}};
  AppendAll(stringProps, &element);
  return element;
}

Element ThreadGroup::ToElement() const {
  Element element{"ThreadGroup",
                  {{"guiclass", guiclass},
                   {"testclass", testclass},
                   {"enabled", Bool(enabled)},
                   {"testname", testname}},
                  "",
                  {}};
  AppendAll(stringProps, &element);
  // A single record, not a list: it is written even when its fields were left unset.
  element.children.push_back(elementProp.ToElement());
  return element;
}

Element HTTPSamplerProxy::ToElement() const {
  Element element{"HTTPSamplerProxy",
                  {{"testname", testname},
                   {"guiclass", guiclass},
                   {"testclass", testclass},
                   {"enabled", Bool(enabled)}},
                  "",
                  {}};
  AppendAll(stringProps, &element);
  AppendAll(boolProps, &element);
  AppendAll(elementProps, &element);
  return element;
}

Element ResultCollector::ToElement() const {
  return {"ResultCollector",
          {{"enabled", Bool(enabled)},
           {"guiclass", guiclass},
           {"testclass", testclass},
           {"testname", testname}},
          "",
          {}};
}

Element HashTree::ToElement() const { return {"hashTree", {}, "", items}; }

Element JmeterTestPlan::ToElement() const {
  return {"jmeterTestPlan",
          {{"version", version}, {"properties", properties}, {"jmeter", jmeter}},
          "",
          {hashTree.ToElement()}};
}

std::string WriteXml(const Element& element) {
  std::string out;
  Write(element, 0, &out);
  return out;
}

// Works rune by rune: "a<b" gives "a&lt;b", and a byte 0x01 gives U+FFFD.
std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    uint32_t rune;
    size_t width = golang::DecodeRune(text, &rune);
    // A decoded U+FFFD of width 1 is an invalid byte.
    bool invalid = rune == golang::kRuneError && width == 1;
    switch (rune) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      // As references these three survive parsing; a literal tab or line break in an attribute
      // value would be read back as a blank.
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default:
        if (invalid || !IsXmlChar(rune)) {
          out += golang::EncodeRune(golang::kRuneError);
        } else {
          // Copies the original bytes. A genuine U+FFFD in the text also ends here, since its
          // width is 3.
          out.append(text.substr(0, width));
        }
    }
    // An invalid byte has width 1, so decoding resumes at the very next byte.
    text.remove_prefix(width);
  }
  return out;
}

}  // namespace vtr::generator::jmeter
