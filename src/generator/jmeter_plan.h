// The element records of a JMeter test plan and their XML form.
//
// Each record is written as one XML element with every field, in the order
// declared here: attributes first (written even when empty), then child
// elements. Booleans are written as "true" or "false". A hash tree holds
// elements already built from records (ToElement), so trees nest freely.
//
// WritePlan writes without a declaration line: every line starts with two
// blanks and four more per level of nesting; an element holding only text
// takes one line with its text, an empty element is a start tag directly
// followed by its end tag; lines are separated by "\n" and the last has no
// line break. Text and attribute values are escaped (& < > " ' and tab,
// line feed and carriage return as character references); bytes that XML
// cannot hold (other control characters, invalid UTF-8) become U+FFFD, so
// the output always parses.
#ifndef VTR_GENERATOR_JMETER_PLAN_H_
#define VTR_GENERATOR_JMETER_PLAN_H_

#include <string>
#include <utility>
#include <vector>

namespace vtr::generator::jmeter {

// A generic XML element: what every record becomes.
struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;  // written only when there are no children
  std::vector<Element> children;
};

struct StringProp {  // <stringProp name>value</stringProp>
  std::string name;
  std::string value;
  Element ToElement() const;
};

struct BoolProp {  // <boolProp name>true|false</boolProp>
  std::string name;
  bool value = false;
  Element ToElement() const;
};

struct CollectionProp;

struct ElementProp {  // <elementProp name elementType guiclass testclass enabled>
  std::string name;
  std::string elementType;
  std::string guiclass;
  std::string testclass;
  bool enabled = false;
  std::vector<StringProp> stringProps;
  std::vector<BoolProp> boolProps;
  std::vector<CollectionProp> collectionProps;
  Element ToElement() const;
};

struct CollectionProp {  // <collectionProp name>
  std::string name;
  std::vector<ElementProp> elementProps;
  Element ToElement() const;
};

struct TestPlan {  // <TestPlan testname guiclass testclass enabled>
  std::string testname;
  std::string guiclass;
  std::string testclass;
  bool enabled = false;
  std::vector<StringProp> stringProps;
  Element ToElement() const;
};

struct ThreadGroup {  // <ThreadGroup guiclass testclass enabled testname>
  std::string guiclass;
  std::string testclass;
  bool enabled = false;
  std::string testname;
  std::vector<StringProp> stringProps;
  ElementProp elementProp;
  Element ToElement() const;
};

struct HTTPSamplerProxy {  // <HTTPSamplerProxy testname guiclass testclass enabled>
  std::string testname;
  std::string guiclass;
  std::string testclass;
  bool enabled = false;
  std::vector<StringProp> stringProps;
  std::vector<BoolProp> boolProps;
  std::vector<ElementProp> elementProps;
  Element ToElement() const;
};

struct ResultCollector {  // <ResultCollector enabled guiclass testclass testname>
  bool enabled = false;
  std::string guiclass;
  std::string testclass;
  std::string testname;
  Element ToElement() const;
};

struct HashTree {  // <hashTree>
  std::vector<Element> items;
  Element ToElement() const;
};

struct JmeterTestPlan {  // <jmeterTestPlan version properties jmeter>
  std::string version;
  std::string properties;
  std::string jmeter;
  HashTree hashTree;
  Element ToElement() const;
};

// The XML text of `element` and everything inside it (see above).
std::string WriteXml(const Element& element);

// `text` escaped for XML text or a quoted attribute value (see above).
std::string EscapeXml(std::string_view text);

}  // namespace vtr::generator::jmeter

#endif  // VTR_GENERATOR_JMETER_PLAN_H_
