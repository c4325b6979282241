// Method descriptions and service lists from a server's reflection service.
//
// Both versions of the protocol are spoken: grpc.reflection.v1 and the older
// grpc.reflection.v1alpha. Each operation asks its preferred version first
// and, when the server answers Unimplemented, the other one.
#ifndef VTR_RUNNER_GRPC_REFLECTION_H_
#define VTR_RUNNER_GRPC_REFLECTION_H_

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "runner/grpc/proto_schema.h"
#include "util/context.h"

namespace grpc {
class Channel;
}

namespace vtr::suite {
struct TestCase;
}

namespace vtr::runner::grpc {

enum class ReflectionVersion { kV1, kV1Alpha };

// Asks the server for the file that defines `full_method_name` (preferring
// v1); the files of the answer resolve each other's imports, and imports the
// answer lacks are asked for by file name on the same stream. Answers the
// method, or a ResolvedMethod whose `method` is null when the server's files
// hold no method of that name. Failures: the server's error_message as sent;
// "failed to unmarshal file descriptor proto: %v"; the descriptor builder's
// messages; the call's status.
Result<ResolvedMethod> FindMethodByReflection(const std::shared_ptr<::grpc::Channel>& channel,
                                              const std::string& full_method_name,
                                              const util::ContextPtr& ctx,
                                              ReflectionVersion preferred = ReflectionVersion::kV1);

// Lists the server's services (preferring v1alpha) and appends to `cases`
// one case per method of each listed service, in the order listed: Name is
// the method's name, Request.API "/SERVICE/METHOD". Only the listed
// service's own methods are proposed, not those of other services in its
// file. A failure of the listing leaves `cases` alone; a later failure keeps
// the cases made so far.
Status SuggestByReflection(const std::shared_ptr<::grpc::Channel>& channel,
                           const util::ContextPtr& ctx, std::vector<suite::TestCase>* cases,
                           ReflectionVersion preferred = ReflectionVersion::kV1Alpha);

}  // namespace vtr::runner::grpc

#endif  // VTR_RUNNER_GRPC_REFLECTION_H_
