// The parts of a Swagger 2.0 (OpenAPI v2) document that test-case
// suggestions read, loading from an address or a stream, and two queries.
#ifndef VTR_APISPEC_SWAGGER_H_
#define VTR_APISPEC_SWAGGER_H_

#include <cstddef>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace vtr::apispec {

struct Schema {
  std::string Type;    // "type"
  std::string Format;  // "format"
};

struct Parameter {
  std::string Name;        // "name"
  std::string In;          // "in": query, path, header, body, ...
  bool Required = false;   // "required"
  apispec::Schema Schema;  // "schema"
};

struct SwaggerAPI {
  std::string OperationId;            // "operationId"
  std::vector<Parameter> Parameters;  // "parameters"
  std::string Summary;                // "summary"
};

struct SwaggerInfo {
  std::string Description;  // "description"
  std::string Title;        // "title"
  std::string Version;      // "version"
};

struct Swagger {
  std::string SwaggerVersion;  // "swagger"; not checked
  // "paths": path pattern ("/users/{id}") to method name, as written, to
  // the operation.
  std::map<std::string, std::map<std::string, SwaggerAPI>> Paths;
  SwaggerInfo Info;  // "info"

  // True when some pattern of Paths matches `path` and has `method` (case
  // ignored). A pattern matches when, with everything from its first "{" to
  // its last "}" replaced by ".*", it is a regular expression (RE2 syntax)
  // found anywhere in `path`; a pattern that is no valid expression matches
  // nothing.
  bool HaveAPI(const std::string& path, const std::string& method) const;

  // The number of (path, method) operations.
  size_t APICount() const;
};

// Reads the stream to its end and decodes it as JSON into `*doc` (object
// keys matched without regard to case, unknown keys ignored). On a decoding
// error `*doc` holds what was decoded before it, and the error is answered.
Status ParseStreamToSwagger(std::istream& in, Swagger* doc);

// GETs `address` with the default HTTP client. A transport failure is the
// error. An answer with a status other than 200 leaves `*doc` empty and is
// no error. Otherwise the body is decoded as ParseStreamToSwagger does.
Status ParseURLToSwagger(const std::string& address, std::optional<Swagger>* doc);

}  // namespace vtr::apispec

#endif  // VTR_APISPEC_SWAGGER_H_
