/*
 * Turns a gRPC call's metadata into a store descriptor, grouping values by key and then keeping
 * the first of each.
 */
#include "remote/context.h"

#include <grpcpp/server_context.h>

namespace vtr::remote {

suite::Store MDToStore(const Metadata& metadata) {
  std::map<std::string, std::string> values;
  for (const auto& [key, list] : metadata) {
    if (!list.empty()) values[key] = list.front();
  }
  return suite::MapToStore(values);
}

std::optional<suite::Store> GetStoreFromContext(const grpc::ServerContextBase* context) {
  if (context == nullptr) return std::nullopt;
  Metadata metadata;
  // The multimap keeps the values of one key in arrival order.
  for (const auto& [key, value] : context->client_metadata()) {
    // gRPC's string references need not end in a zero byte, so both are copied by length.
    metadata[std::string(key.data(), key.size())].emplace_back(value.data(), value.size());
  }
  return MDToStore(metadata);
}

}  // namespace vtr::remote
