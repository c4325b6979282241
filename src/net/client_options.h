// The transport settings of the program's five HTTP clients, side by side.
// Every difference between them is deliberate:
//
// clang-format off
// | client              | redirects           | time limits         | trusted CAs    | proxy                 | TLS checked | body                    | connections       |
// |---------------------|---------------------|---------------------|----------------|-----------------------|-------------|-------------------------|-------------------|
// | API descriptions    | followed, 10        | none                | system's       | libcurl's environment | always      | decoded                 | not kept          |
// | HTTP runner         | by the runner       | the case's context  | system's       | per case              | per case    | as sent, wanted by case | kept per runner   |
// | Kubernetes checks   | never               | 30 s, connect 10 s  | environment's  | libcurl's environment | always      | as sent                 | shared by threads |
// | httpReady           | followed, 10        | connect 30 s        | environment's  | libcurl's environment | always      | as sent, wanted by call | not kept          |
// | suite fetcher       | followed, 10        | none                | system's       | libcurl's environment | always      | decoded                 | not kept          |
// clang-format on
//
// - API descriptions (Swagger documents, proto files, descriptor sets) are
//   plain downloads.
// - The HTTP runner behaves as the host tool's client: it follows
//   redirects by that client's rules, chooses the proxy from the
//   environment by them (or none), may skip certificate checks, sends only
//   the fields a case names (plus its User-Agent), keeps a partial answer
//   for its report and words failures as that client does. Its per-case
//   settings are filled in by the runner over kHttpRunnerOptions.
// - Kubernetes checks carry a bearer token, so a redirect is never followed
//   and credentials never travel to another address.
// - httpReady reads a body only when it has a check for it.
//
// "connections" is the net::Transport::Connections each client's transport
// is made with.
#ifndef VTR_NET_CLIENT_OPTIONS_H_
#define VTR_NET_CLIENT_OPTIONS_H_

#include <chrono>

#include "net/options.h"

namespace vtr::net {

inline const Options kApiDescriptionOptions{
    .redirects = Redirects::kFollowed,
    .max_redirects = 10,
    .decode_compressed = true,
};

inline const Options kHttpRunnerOptions{
    .redirects = Redirects::kToCaller,
    .proxy = Proxy::kGiven,
    .user_agent = "vtr-http-runner/1.0",
    .only_named_fields = true,
    .partial_answers = true,
};

inline const Options kKubernetesOptions{
    .redirects = Redirects::kNotFollowed,
    .timeout = std::chrono::seconds(30),
    .connect_timeout = std::chrono::seconds(10),
    .ca_bundle_from_environment = true,
};

inline const Options kHttpReadyOptions{
    .redirects = Redirects::kFollowed,
    .max_redirects = 10,
    .connect_timeout = std::chrono::seconds(30),
    .ca_bundle_from_environment = true,
};

inline const Options kSuiteFetchOptions{
    .redirects = Redirects::kFollowed,
    .max_redirects = 10,
    .decode_compressed = true,
};

}  // namespace vtr::net

#endif  // VTR_NET_CLIENT_OPTIONS_H_
