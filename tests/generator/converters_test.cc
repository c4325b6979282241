// The JMeter plan (read back with libxml2) and the raw form.
#include "generator/converters.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include "generator/jmeter_plan.h"
#include "support/process.h"
#include "testing/model.h"
#include "testing/suite_file.h"
#include "util/log.h"

namespace vtr::generator {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// A parsed plan and a few questions about its tree.
class Xml {
 public:
  // Malformed text leaves doc_ null, because no recovery option is given. That shows up later as a
  // null root(), not as an error here.
  explicit Xml(const std::string& text)
      : doc_(xmlReadMemory(text.data(), static_cast<int>(text.size()), "plan.xml", nullptr,
                           XML_PARSE_NONET)) {}
  // Frees every node of the tree as well, so the xmlNode pointers handed out by root() and
  // Children() are valid only while this object lives. A null document is accepted.
  ~Xml() { xmlFreeDoc(doc_); }
  // A copy would hold the same doc_ and free it a second time.
  Xml(const Xml&) = delete;
  Xml& operator=(const Xml&) = delete;

  xmlNode* root() const { return doc_ ? xmlDocGetRootElement(doc_) : nullptr; }

  // Keeps element nodes only. The indentation between tags is parsed as text nodes, and dropping
  // those lets the tests index children by element position. The node must not be null.
  static std::vector<xmlNode*> Children(xmlNode* node) {
    std::vector<xmlNode*> out;
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
      if (child->type == XML_ELEMENT_NODE) out.push_back(child);
    }
    return out;
  }
  static std::string Name(xmlNode* node) { return reinterpret_cast<const char*>(node->name); }
  static std::vector<std::string> Names(const std::vector<xmlNode*>& nodes) {
    std::vector<std::string> out;
    for (xmlNode* node : nodes) out.push_back(Name(node));
    return out;
  }
  // The attributes in document order.
  static std::vector<std::pair<std::string, std::string>> Attributes(xmlNode* node) {
    std::vector<std::pair<std::string, std::string>> out;
    for (xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
      // Returns an allocated string with entities resolved, or null for an empty value such as
      // guiclass="". The null becomes "" below, and the string must be released with xmlFree.
      xmlChar* value = xmlNodeListGetString(node->doc, attr->children, 1);
      out.emplace_back(reinterpret_cast<const char*>(attr->name),
                       value ? reinterpret_cast<const char*>(value) : "");
      xmlFree(value);
    }
    return out;
  }
  static std::string Text(xmlNode* node) {
    // Gathers the text of all descendants with entities resolved, so callers compare against the
    // unescaped value. The result is an allocated copy.
    xmlChar* text = xmlNodeGetContent(node);
    std::string out = text ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return out;
  }
  // name attribute -> text of the child elements named `element`.
  static std::vector<std::pair<std::string, std::string>> Props(xmlNode* node,
                                                                const std::string& element) {
    // Pairs come out in document order and a repeated name is kept, so ElementsAre also checks
    // order and duplicates. Each matching child must carry a name attribute.
    std::vector<std::pair<std::string, std::string>> out;
    for (xmlNode* child : Children(node)) {
      if (Name(child) != element) continue;
      xmlChar* name = xmlGetProp(child, reinterpret_cast<const xmlChar*>("name"));
      out.emplace_back(reinterpret_cast<const char*>(name), Text(child));
      xmlFree(name);
    }
    return out;
  }

 private:
  xmlDoc* doc_;
};

// Convert gets a pointer to the copy made here, so whatever it does to the suite stays out of the
// caller's object. A failed conversion is recorded as a test failure and gives "", which Xml then
// parses to a null root.
std::string Jmeter(suite::TestSuite suite) {
  auto plan = JmeterConverter().Convert(&suite);
  EXPECT_TRUE(plan.ok()) << plan.error().message();
  return plan.ok() ? *plan : "";
}

// The innermost hash tree: samplers, their hash trees, the result collector.
std::vector<xmlNode*> SamplerTree(const Xml& xml) {
  // Goes down from jmeterTestPlan to its only hashTree, then twice to the second child: [TestPlan,
  // hashTree] and [ThreadGroup, hashTree]. Since at() throws on a missing level, a plan of the
  // wrong shape fails the test instead of reading past a vector. An unparsable plan gives an empty
  // list.
  xmlNode* root = xml.root();
  if (root == nullptr) return {};
  auto top = Xml::Children(Xml::Children(root).at(0));
  return Xml::Children(Xml::Children(top.at(1)).at(1));
}

// Fills just the fields these tests vary. An empty method is left for the converter to complete.
suite::TestCase Case(std::string name, std::string method, std::string api, std::string body = "") {
  suite::TestCase testcase;
  testcase.Name = std::move(name);
  testcase.Request.Method = std::move(method);
  testcase.Request.API = std::move(api);
  testcase.Request.Body.Value = std::move(body);
  return testcase;
}

TEST(JmeterConverter, PlanStructure) {
  suite::TestSuite suite;
  suite.Name = "shop";
  // The base has a port, a path and a closing slash, so the sampler checks below cover splitting
  // the address as well as joining it with "/users" without a double slash.
  suite.API = "http://shop.example:8080/api/";
  // One case has no body and one has, since the body decides whether a sampler gets its last two
  // children.
  suite.Items = {Case("list", "GET", "/users"), Case("add", "POST", "/users", "{\"a\":1}")};
  std::string text = Jmeter(suite);
  Xml xml(text);
  xmlNode* root = xml.root();
  // Stops the test here, because everything after it dereferences the root. The plan text is
  // printed to show what did not parse.
  ASSERT_NE(root, nullptr) << text;

  EXPECT_EQ(Xml::Name(root), "jmeterTestPlan");
  // ElementsAre compares in sequence, so the order in which attributes are written is checked
  // along with their values.
  EXPECT_THAT(Xml::Attributes(root), ElementsAre(Pair("version", "1.2"), Pair("properties", "5.0"),
                                                 Pair("jmeter", "5.0")));
  auto top = Xml::Children(root);
  ASSERT_THAT(Xml::Names(top), ElementsAre("hashTree"));
  auto plan_level = Xml::Children(top[0]);
  ASSERT_THAT(Xml::Names(plan_level), ElementsAre("TestPlan", "hashTree"));
  EXPECT_THAT(Xml::Attributes(plan_level[0]),
              ElementsAre(Pair("testname", "shop"), Pair("guiclass", "TestPlanGui"),
                          Pair("testclass", "TestPlan"), Pair("enabled", "true")));
  EXPECT_THAT(Xml::Props(plan_level[0], "stringProp"),
              ElementsAre(Pair("TestPlan.comments", "comment")));

  auto group_level = Xml::Children(plan_level[1]);
  ASSERT_THAT(Xml::Names(group_level), ElementsAre("ThreadGroup", "hashTree"));
  xmlNode* group = group_level[0];
  EXPECT_THAT(Xml::Attributes(group),
              ElementsAre(Pair("guiclass", "ThreadGroupGui"), Pair("testclass", "ThreadGroup"),
                          Pair("enabled", "true"), Pair("testname", "Thread Group")));
  // Checked before the index below is used: child 1 must be the elementProp that holds the loop
  // controller.
  ASSERT_THAT(Xml::Names(Xml::Children(group)), ElementsAre("stringProp", "elementProp"));
  EXPECT_THAT(Xml::Props(group, "stringProp"), ElementsAre(Pair("ThreadGroup.num_threads", "1")));
  xmlNode* loop = Xml::Children(group)[1];
  EXPECT_THAT(
      Xml::Attributes(loop),
      ElementsAre(Pair("name", "ThreadGroup.main_controller"),
                  Pair("elementType", "LoopController"), Pair("guiclass", "LoopControlPanel"),
                  Pair("testclass", "LoopController"), Pair("enabled", "false")));
  EXPECT_THAT(Xml::Props(loop, "stringProp"), ElementsAre(Pair("LoopController.loops", "1")));
  EXPECT_THAT(Xml::Props(loop, "boolProp"),
              ElementsAre(Pair("LoopController.continue_forever", "false")));

  // Each case gives a sampler followed by its own hashTree, and one ResultCollector closes the
  // list. Case i is therefore at index 2 * i: "list" at 0, "add" at 2, the collector at 4.
  auto samplers = SamplerTree(xml);
  ASSERT_THAT(Xml::Names(samplers), ElementsAre("HTTPSamplerProxy", "hashTree", "HTTPSamplerProxy",
                                                "hashTree", "ResultCollector"));
  EXPECT_THAT(Xml::Attributes(samplers[0]),
              ElementsAre(Pair("testname", "list"), Pair("guiclass", "HttpTestSampleGui"),
                          Pair("testclass", "HTTPSamplerProxy"), Pair("enabled", "true")));
  EXPECT_THAT(
      Xml::Props(samplers[0], "stringProp"),
      ElementsAre(Pair("HTTPSampler.domain", "shop.example"), Pair("HTTPSampler.port", "8080"),
                  Pair("HTTPSampler.path", "/api/users"), Pair("HTTPSampler.method", "GET")));
  // Without a body: no raw body flag and no arguments.
  EXPECT_THAT(Xml::Names(Xml::Children(samplers[0])),
              ElementsAre("stringProp", "stringProp", "stringProp", "stringProp"));
  // The hashTree after a sampler is written even though nothing is in it.
  EXPECT_TRUE(Xml::Children(samplers[1]).empty());

  xmlNode* with_body = samplers[2];
  ASSERT_THAT(Xml::Names(Xml::Children(with_body)),
              ElementsAre("stringProp", "stringProp", "stringProp", "stringProp", "boolProp",
                          "elementProp"));
  EXPECT_THAT(Xml::Props(with_body, "boolProp"),
              ElementsAre(Pair("HTTPSampler.postBodyRaw", "true")));
  // Index 5 follows the four stringProp elements and the boolProp, as asserted just above.
  xmlNode* arguments = Xml::Children(with_body)[5];
  EXPECT_THAT(Xml::Attributes(arguments),
              ElementsAre(Pair("name", "HTTPsampler.Arguments"), Pair("elementType", "Arguments"),
                          Pair("guiclass", ""), Pair("testclass", ""), Pair("enabled", "false")));
  // The body sits three levels down: the Arguments element, its collectionProp, and a single
  // HTTPArgument whose name is empty.
  auto collection = Xml::Children(arguments);
  ASSERT_THAT(Xml::Names(collection), ElementsAre("collectionProp"));
  EXPECT_THAT(Xml::Attributes(collection[0]), ElementsAre(Pair("name", "Arguments.arguments")));
  auto argument = Xml::Children(collection[0]);
  ASSERT_THAT(Xml::Names(argument), ElementsAre("elementProp"));
  EXPECT_THAT(Xml::Attributes(argument[0]),
              ElementsAre(Pair("name", ""), Pair("elementType", "HTTPArgument"),
                          Pair("guiclass", ""), Pair("testclass", ""), Pair("enabled", "false")));
  EXPECT_THAT(Xml::Names(Xml::Children(argument[0])),
              ElementsAre("stringProp", "stringProp", "boolProp"));
  // The quotes of the JSON body are compared after parsing, so this holds however the writer
  // escapes them.
  EXPECT_THAT(Xml::Props(argument[0], "stringProp"),
              ElementsAre(Pair("Argument.value", "{\"a\":1}"), Pair("Argument.metadata", "=")));
  EXPECT_THAT(Xml::Props(argument[0], "boolProp"),
              ElementsAre(Pair("HTTPArgument.always_encode", "false")));

  EXPECT_THAT(
      Xml::Attributes(samplers[4]),
      ElementsAre(Pair("enabled", "true"), Pair("guiclass", "SummaryReport"),
                  Pair("testclass", "ResultCollector"), Pair("testname", "Summary Report")));
}

// Compares the whole text, so indentation and line ends count too. The root starts at two spaces
// and each level adds four: 2, 6, 10 and so on up to 22. There is no newline at the end, and the
// empty ResultCollector has a separate closing tag. With no cases and no API the plan still gets
// its thread group and collector.
TEST(JmeterConverter, LayoutOfAnEmptySuite) {
  suite::TestSuite suite;
  suite.Name = "empty";
  EXPECT_EQ(
      Jmeter(suite),
      "  <jmeterTestPlan version=\"1.2\" properties=\"5.0\" jmeter=\"5.0\">\n"
      "      <hashTree>\n"
      "          <TestPlan testname=\"empty\" guiclass=\"TestPlanGui\" testclass=\"TestPlan\" "
      "enabled=\"true\">\n"
      "              <stringProp name=\"TestPlan.comments\">comment</stringProp>\n"
      "          </TestPlan>\n"
      "          <hashTree>\n"
      "              <ThreadGroup guiclass=\"ThreadGroupGui\" testclass=\"ThreadGroup\" "
      "enabled=\"true\" testname=\"Thread Group\">\n"
      "                  <stringProp name=\"ThreadGroup.num_threads\">1</stringProp>\n"
      "                  <elementProp name=\"ThreadGroup.main_controller\" "
      "elementType=\"LoopController\" guiclass=\"LoopControlPanel\" testclass=\"LoopController\" "
      "enabled=\"false\">\n"
      "                      <stringProp name=\"LoopController.loops\">1</stringProp>\n"
      "                      <boolProp name=\"LoopController.continue_forever\">false</boolProp>\n"
      "                  </elementProp>\n"
      "              </ThreadGroup>\n"
      "              <hashTree>\n"
      "                  <ResultCollector enabled=\"true\" guiclass=\"SummaryReport\" "
      "testclass=\"ResultCollector\" testname=\"Summary Report\"></ResultCollector>\n"
      "              </hashTree>\n"
      "          </hashTree>\n"
      "      </hashTree>\n"
      "  </jmeterTestPlan>");
}

TEST(JmeterConverter, EscapesAndRendersValues) {
  suite::TestSuite suite;
  // Has both kinds of quotes as well as <, & and >, since the name goes into an attribute and must
  // not end it early.
  suite.Name = "a \"<&>\" 'b'";
  // The API is a template, so the domain check below passes only if it is rendered before the
  // address is split.
  suite.API = "http://{{print \"h.example\"}}";
  suite.Param = {{"host", "h.example"}};
  // The literal "&amp;" must come back as five characters, so its ampersand has to be escaped
  // again. The "\r" needs escaping as well, because an XML parser turns a plain "\r\n" into "\n".
  std::string awkward = "<x a=\"1\">&amp;\t'y'\r\n</x>";
  suite.Items = {Case("c & d", "POST", "/p?q=1", awkward + "\x01\xff {{.param.host}}")};
  std::string text = Jmeter(suite);
  Xml xml(text);
  ASSERT_NE(xml.root(), nullptr) << text;
  // The TestPlan element: first child of the outer hashTree.
  auto plan = Xml::Children(Xml::Children(xml.root())[0])[0];
  EXPECT_THAT(Xml::Attributes(plan)[0], Pair("testname", suite.Name));
  auto samplers = SamplerTree(xml);
  // One case gives a sampler, its hashTree and the collector.
  ASSERT_EQ(samplers.size(), 3u);
  EXPECT_THAT(Xml::Attributes(samplers[0])[0], Pair("testname", "c & d"));
  EXPECT_THAT(Xml::Props(samplers[0], "stringProp")[0], Pair("HTTPSampler.domain", "h.example"));
  // The path is the third stringProp, after domain and port. The "?q=1" of the API is not part of
  // it.
  EXPECT_THAT(Xml::Props(samplers[0], "stringProp")[2], Pair("HTTPSampler.path", "/p"));
  // Steps from the sampler's sixth child, the Arguments element, through the collectionProp to the
  // HTTPArgument.
  xmlNode* argument = Xml::Children(Xml::Children(Xml::Children(samplers[0])[5])[0])[0];
  // Bytes XML cannot hold come back as U+FFFD.
  EXPECT_THAT(Xml::Props(argument, "stringProp")[0],
              Pair("Argument.value", awkward + "\xEF\xBF\xBD\xEF\xBF\xBD h.example"));
}

TEST(JmeterConverter, CasesThatDoNotRenderOrParse) {
  testing_support::TempDir dir;
  std::string log_path = dir.path() + "/log";
  int log_fd = ::open(log_path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(log_fd, 0);
  // Must come before the conversion, as the rendering error is reported only in the log: the
  // conversion itself succeeds.
  util::SetLogOutput(log_fd);

  suite::TestSuite suite;
  suite.Name = "s";
  suite.API = "http://h";
  suite::TestCase broken = Case("broken", "", "/b");
  // "nope" is no template function, so rendering this case fails at its header.
  broken.Request.Header = {{"X", "{{nope}}"}};
  // The three cases take different paths: "broken" fails to render but keeps a sampler, "bad port"
  // has a port that is not a number and gets none, and "ok" shows that the cases after them are
  // still converted.
  suite.Items = {broken, Case("bad port", "GET", "http://h:x/"), Case("ok", "GET", "/ok")};
  std::string text = Jmeter(suite);
  // The log is taken off log_fd before that descriptor is closed, so that later messages do not go
  // to a closed or reused number.
  util::SetLogOutput(-1);
  ::close(log_fd);

  Xml xml(text);
  // Three cases but two pairs: the one whose address does not parse leaves out its hashTree along
  // with its sampler.
  auto samplers = SamplerTree(xml);
  ASSERT_THAT(Xml::Names(samplers), ElementsAre("HTTPSamplerProxy", "hashTree", "HTTPSamplerProxy",
                                                "hashTree", "ResultCollector"));
  // Rendering stopped at the header, before the method was completed.
  EXPECT_THAT(Xml::Props(samplers[0], "stringProp"),
              ElementsAre(Pair("HTTPSampler.domain", "h"), Pair("HTTPSampler.port", ""),
                          Pair("HTTPSampler.path", "/b"), Pair("HTTPSampler.method", "")));
  // Index 2 belongs to "ok", which proves that the missing pair is the one of "bad port".
  EXPECT_THAT(Xml::Attributes(samplers[2])[0], Pair("testname", "ok"));
  EXPECT_THAT(
      testing_support::ReadFile(log_path),
      HasSubstr(" Error rendering request:  template: header:1: function \"nope\" not defined\n"));
  // The suite's own cases are left as they were.
  EXPECT_EQ(suite.Items[0].Request.API, "/b");
}

// An error in the suite's own API or parameters fails the whole conversion, unlike an error in a
// single case, which is logged.
TEST(JmeterConverter, FailsWhenTheSuiteDoesNotRender) {
  suite::TestSuite suite;
  suite.API = "{{nope}}";
  auto plan = JmeterConverter().Convert(&suite);
  ASSERT_FALSE(plan.ok());
  // The message carries the template's name, "base api", and the line within it, 1.
  EXPECT_EQ(plan.error().message(), "template: base api:1: function \"nope\" not defined");
  // A valid API leaves the parameter as the sole cause of the second failure, this time through
  // RawConverter.
  suite.API = "http://h";
  suite.Param = {{"p", "{{nope}}"}};
  EXPECT_FALSE(RawConverter().Convert(&suite).ok());
}

TEST(RawConverter, RenderedSuiteWithCompletedAPIs) {
  suite::TestSuite suite;
  suite.Name = "raw";
  suite.API = "http://{{print \"h.example\"}}/api/";
  suite.Param = {{"host", "{{print \"h\" \".example\"}}"}};
  suite::TestCase relative = Case("relative", "", "/users");
  relative.Request.Header = {{"X", "{{.param.host}}"}};  // requests are not rendered
  // Three kinds of API: one that starts with a slash is joined to the base, a full address is
  // kept, and "bare", which is neither, is kept too.
  suite.Items = {relative, Case("absolute", "", "http://other/x"), Case("bare", "", "bare")};
  auto text = RawConverter().Convert(&suite);
  ASSERT_TRUE(text.ok()) << text.error().message();

  // Convert writes its results back into the suite it is given. The API is rendered and loses its
  // closing slash, so joining "/users" gives a single one.
  EXPECT_EQ(suite.API, "http://h.example/api");
  EXPECT_EQ(suite.Param["host"], "h.example");
  EXPECT_EQ(suite.Items[0].Request.API, "http://h.example/api/users");
  EXPECT_EQ(suite.Items[1].Request.API, "http://other/x");
  EXPECT_EQ(suite.Items[2].Request.API, "bare");
  // The output is the YAML of the suite as Convert left it, so this must be compared after the
  // call.
  EXPECT_EQ(*text, *suite::ToYaml(suite));
  EXPECT_THAT(*text, ::testing::StartsWith("name: raw\napi: http://h.example/api\n"));
  // The value needs quotes in YAML, since a plain scalar cannot start with "{". It also shows that
  // the header kept its template.
  EXPECT_THAT(*text, HasSubstr("X: '{{.param.host}}'"));
  // Reading the text back must give an equal suite, so nothing is lost or changed on the way
  // through YAML.
  auto back = suite::ParseFromData(*text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, suite);
}

}  // namespace
}  // namespace vtr::generator
