// The store descriptor of a Loader call, read from the call's metadata.
#ifndef VTR_REMOTE_CONTEXT_H_
#define VTR_REMOTE_CONTEXT_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/store.h"

namespace grpc {
class ServerContextBase;
}

namespace vtr::remote {

// Call metadata: each key with its values in the order they arrived.
using Metadata = std::map<std::string, std::vector<std::string>>;

// The Store described by `metadata`, reading the first value of each key.
// Keys without values are skipped. Never fails.
suite::Store MDToStore(const Metadata& metadata);

// The Store of the call `context` belongs to, or none for a context outside
// any call (null). A call whose metadata holds no store keys gives an empty
// Store, not none.
std::optional<suite::Store> GetStoreFromContext(const grpc::ServerContextBase* context);

}  // namespace vtr::remote

#endif  // VTR_REMOTE_CONTEXT_H_
