/*
 * Splits API names with one pattern anchored at both ends, and checks dotted names in a single
 * pass over their characters.
 */
#include "runner/grpc/api_name.h"

#include <re2/re2.h>

namespace vtr::runner::grpc {

std::optional<GRPCAPIName> ParseGRPCAPIName(std::string_view api) {
  // A hyphen fits no part, so "my-host:80/pkg.Svc/Get" gives nothing.
  static const RE2 kPattern(R"(^([\w\.:]+)\/([\w\.]+)\/(\w+)$)");
  GRPCAPIName name;
  if (!RE2::FullMatch(api, kPattern, &name.target, &name.service, &name.method)) {
    return std::nullopt;
  }
  return name;
}

bool IsValidFullName(std::string_view name) {
  if (name.empty()) return false;
  // True where an identifier must begin: "a..b" fails at the second dot, "a." at the final return.
  bool start = true;
  for (char c : name) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (c == '.') {
      if (start) return false;
      start = true;
    } else if (start) {
      if (!letter) return false;
      start = false;
    } else if (!letter && !digit) {
      return false;
    }
  }
  return !start;
}

}  // namespace vtr::runner::grpc
