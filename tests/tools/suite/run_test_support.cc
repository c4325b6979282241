/*
 * Runs the built tool as a child process and turns XML text into a plain tree of elements held by
 * value. ParseXml lets libxml2 build a document, Convert copies it recursively, and the document
 * is freed before the copy is returned, so callers hold no libxml2 memory. First is built on All,
 * and both hand out pointers into the tree, which must outlive them.
 */
#include "tools/suite/run_test_support.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "support/process.h"

namespace vtr::suite_test {
namespace {

Element Convert(xmlNode* node) {
  Element e;
  e.name = reinterpret_cast<const char*>(node->name);
  for (xmlAttr* a = node->properties; a; a = a->next) {
    // The returned string is allocated for the caller and can be null for an attribute without a
    // value, so it is copied, or replaced by an empty string, before it is freed.
    xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
    e.attributes[reinterpret_cast<const char*>(a->name)] =
        value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
  }
  for (xmlNode* c = node->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) {
      e.children.push_back(Convert(c));
    } else if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      // Text on either side of a child element is joined into one string, while text inside the
      // child stays with the child.
      e.text += reinterpret_cast<const char*>(c->content);
    }
  }
  return e;
}

}  // namespace

std::string Binary() { return std::string(VTR_BINARY_DIR) + "/vtr-suite"; }

Outcome Suite(std::vector<std::string> args, std::map<std::string, std::string> env) {
  args.insert(args.begin(), Binary());
  Outcome r;
  r.status = testing_support::RunCommand(args, &r.out, &r.err, env);
  return r;
}

std::vector<const Element*> Element::All(const std::string& child) const {
  std::vector<const Element*> out;
  for (const Element& e : children) {
    if (e.name == child) out.push_back(&e);
  }
  return out;
}

const Element* Element::First(const std::string& child) const {
  auto all = All(child);
  return all.empty() ? nullptr : all.front();
}

Element ParseXml(const std::string& text) {
  xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "report.xml", nullptr,
                              XML_PARSE_NONET);
  EXPECT_NE(doc, nullptr) << text;
  if (doc == nullptr) return Element();
  Element root = Convert(xmlDocGetRootElement(doc));
  xmlFreeDoc(doc);
  return root;
}

}  // namespace vtr::suite_test
