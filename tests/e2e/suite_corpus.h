// Suite files as people write them by hand, and what their tests compare,
// for the tests of changes that must keep what they wrote: comments everywhere, two-, three- and
// four-space indentation, flow mappings, quoted and block scalars, anchors
// and aliases, jobs, cookies, conditional verifies, a structured body, a
// file without the header lines, and one as the store itself writes it.
// Each comes in four forms: as written, with CRLF line ends, without a
// final line break, and both.
#ifndef VTR_TESTS_E2E_SUITE_CORPUS_H_
#define VTR_TESTS_E2E_SUITE_CORPUS_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/suite_file.h"

namespace vtr::testing_support {

struct CorpusFile {
  std::string file;   // "petstore.yaml"
  std::string suite;  // the suite's name
  std::string text;
  // Changes of a case can be made in its text (false: its cases share
  // anchors or its items list is in flow style, so the file is written
  // whole).
  bool in_place = true;
};

inline const char kPetstoreSuite[] = R"(#!vetrace
# yaml-language-server: $schema=https://example.com/vetrace/api-testing-schema.json
# Pet store: written by hand, reviewed like code.
name: petstore
api: http://localhost:8080/api   # where the store runs in CI
param:
  owner: alice   # the pets' owner

items:
  # Logs in; later cases read the token.
  - name: login
    request:
      api: /login
      method: POST
      header:
        Content-Type: application/json
      body: '{"user": "{{ .param.owner }}"}'
    expect:
      statusCode: 200
      verify:
        - data.token != ""

  # Creates a pet, after cleaning up.
  - id: c-1
    name: create-pet
    group: pets
    before:
      items:
        - deletePet("rex")
    request:
      api: /pets
      method: POST
      cookie:
        session: "{{ .login.token }}"
      bodyFromFile: testdata/rex.json
    expect:
      statusCode: 201
      conditionalVerify:
        - condition:
            - data.kind == "dog"
          verify:
            - data.barks == true
    after:
      items:
        - log("created")

  - name: list-pets # no body
    request:
      api: /pets
      query:
        limit: 10
        filter: {value: dogs, required: true}
    expect:
      bodyFieldsExpect:
        data.#: 2
)";

inline const char kOrdersSuite[] = R"(# Orders API, kept by the payments team (no header lines).
name: "orders"
api: 'https://orders.example.com'
spec:
    kind: grpc
    rpc:
        protofile: orders.proto
        protoset: orders.protoset
items:
    -   name: "place order"
        expect: {statusCode: 200, verify: [data.id > 0]}
        request:
            method: POST
            api: "/orders"
            header: {Content-Type: application/json, X-Trace: "on"}
            body: |
                {
                  "item": "book",
                  "quantity": 1
                }
    -   name: 'cancel order'
        request:
            api: /orders/1
            method: DELETE
            cookie: {session: abc}
        expect:
            statusCode: 204
            body: >-
                folded text
                over lines
    -   name: "order status"
        request:
            api: /orders/1/status
)";

inline const char kGraphSuite[] = R"(#!vetrace
name: graph
api: http://localhost:4000/graphql
items:
- name: query-users
  request:
     api: /
     method: POST
     body:
        query: "{ users { id } }"
        operationName: ""
        variables: {}
  expect:
     statusCode: 200
     verify:
     - len(data.data.users) > 0
- name: health
  request:
     api: /health
- name: version
  request:
     api: /version
  expect:
     body: v1
)";

inline const char kAnchorSuite[] = R"(#!vetrace
name: anchors
api: http://localhost:9000
items:
  - name: base
    request: &base-request
      api: /base
      header: &headers
        Accept: application/json
  - name: reuse
    request:
      api: /reuse
      header: *headers
  - name: merged
    request:
      <<: *base-request
      method: PUT
  - name: plain
    request:
      api: /plain
)";

inline const char kCompactSuite[] = R"(name: compact
api: http://localhost:7000
items: [{name: one, request: {api: /one}}, {name: two, request: {api: /two, method: GET}}, {name: three, request: {api: /three}}]
)";

inline const char kWrittenSuite[] = R"(#!vetrace
# yaml-language-server: $schema=https://example.com/vetrace/api-testing-schema.json
name: written
api: http://localhost:8080/api
param:
    tenant: t1
items:
    - name: case-0
      request:
        api: /users/0
        method: POST
        header:
            Content-Type: application/json
        body: '{"name":"user0"}'
      expect:
        statusCode: 200
        bodyFieldsExpect:
            data.id: 0
    - name: case-1
      request:
        api: /users/1
      expect:
        verify:
            - data.id == 1
    - name: case-2
      request:
        api: /users/2
)";

// The corpus in the form `variant` (0: as written, 1: CRLF, 2: no final
// line break, 3: both).
inline std::vector<CorpusFile> SuiteCorpus(int variant) {
  std::vector<CorpusFile> files = {
      {"petstore.yaml", "petstore", kPetstoreSuite, true},
      {"orders.yaml", "orders", kOrdersSuite, true},
      {"graph.yaml", "graph", kGraphSuite, true},
      {"anchors.yaml", "anchors", kAnchorSuite, false},
      {"compact.yaml", "compact", kCompactSuite, false},
      {"written.yaml", "written", kWrittenSuite, true},
  };
  for (CorpusFile& f : files) {
    if (variant & 1) {
      std::string crlf;
      for (char c : f.text) {
        if (c == '\n') crlf.push_back('\r');
        crlf.push_back(c);
      }
      f.text = crlf;
    }
    if (variant & 2) {
      while (!f.text.empty() && (f.text.back() == '\n' || f.text.back() == '\r')) f.text.pop_back();
    }
  }
  return files;
}

inline const char* const kCorpusVariantNames[] = {"lf", "crlf", "no-final-newline",
                                                  "crlf-no-final-newline"};

// Where two texts differ: [begin, old_end) of the old text became
// [begin, new_end) of the new one, placed as early as it can be.
struct Difference {
  size_t begin = 0, old_end = 0, new_end = 0;
  std::string removed, added;
};

inline Difference DiffOf(const std::string& a, const std::string& b) {
  Difference d;
  size_t suffix = 0;
  while (suffix < a.size() && suffix < b.size() &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
    ++suffix;
  }
  while (d.begin < a.size() - suffix && d.begin < b.size() - suffix && a[d.begin] == b[d.begin]) {
    ++d.begin;
  }
  d.old_end = a.size() - suffix;
  d.new_end = b.size() - suffix;
  d.removed = a.substr(d.begin, d.old_end - d.begin);
  d.added = b.substr(d.begin, d.new_end - d.begin);
  return d;
}

// What a whole rewrite of `suite` reads back as.
inline suite::TestSuite Rewritten(const suite::TestSuite& suite) {
  auto checked = suite::CheckFile(suite);
  EXPECT_TRUE(checked.ok()) << checked.error().message();
  return checked.ok() ? checked->read_back : suite::TestSuite();
}

}  // namespace vtr::testing_support

#endif  // VTR_TESTS_E2E_SUITE_CORPUS_H_
