// Checks on objects of a Kubernetes cluster, for verify expressions: the
// expression functions "k8s" (any kind) and "pod" fetch one object or
// collection and answer a validator whose operations the expression calls.
//
//   auto [validator, status] = MakePodValidator({"default", "web-0"});
//   bool ok = status.ok() && validator->Exist();
//
// The cluster is reached at $KUBERNETES_SERVER with the bearer token
// $KUBERNETES_TOKEN, both read on every call, through one process-wide
// transport whose connections all threads share (net::kKubernetesOptions:
// certificates always verified against the environment's authorities,
// 30 seconds per request, redirects never followed so that the token never
// travels to another address). An object is fetched from
//   SERVER/api/v1/namespaces/NS/KIND/NAME            core kinds
//   SERVER/apis/GROUP/VERSION/namespaces/NS/KIND/NAME
// and an empty NAME names the collection of KIND in NS. Namespace, kind,
// name, group and version are percent-escaped path segments, so no value
// can reach another address of the API.
//
// Thread-safe; validators are independent values.
#ifndef VTR_RUNNER_KUBERNETES_RESOURCE_H_
#define VTR_RUNNER_KUBERNETES_RESOURCE_H_

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace vtr::runner::kubernetes {

class ResourceValidator {
 public:
  virtual ~ResourceValidator() = default;

  // The number of entries of the object's "items" list, or -1.
  virtual int64_t Count() const = 0;

  // Whether the fetch succeeded and answered an object with members. A
  // fetch error is written to the process log.
  virtual bool Exist() const = 0;

  // Whether Count() is `count`.
  virtual bool ExpectCount(int64_t count) const = 0;

  // Whether the field at `fields` (see NestedField) has the value
  // `expected`: both in their default text form, except that two numbers
  // compare by value. Misses print "cannot find '[a b]',error: ERR" and
  // differences "expect: 'V', actual: 'W'" on standard output.
  virtual bool ExpectField(const nlohmann::json& expected,
                           const std::vector<std::string>& fields) const = 0;
};

// The validator of a fetched object: the decoded object (numbers as
// doubles; absent when nothing was decoded) and the fetch error.
class DefaultResourceValidator : public ResourceValidator {
 public:
  DefaultResourceValidator(std::optional<nlohmann::json> data, Status error)
      : data_(std::move(data)), error_(std::move(error)) {}

  int64_t Count() const override;
  bool Exist() const override;
  bool ExpectCount(int64_t count) const override;
  bool ExpectField(const nlohmann::json& expected,
                   const std::vector<std::string>& fields) const override;

  const std::optional<nlohmann::json>& data() const { return data_; }

 private:
  std::optional<nlohmann::json> data_;
  Status error_;
};

// What the functions answer: a validator (null when the arguments were
// refused) and an error (also the fetch error, which fails the calling
// expression while the validator keeps it).
struct ValidatorResult {
  std::shared_ptr<ResourceValidator> validator;
  Status status;
};

// "k8s": args[0] is the kind, as text or as a mapping with "kind" and
// optionally "version" (default "v1") and "group" (default empty; "apps"
// always for daemonsets, deployments and statefulsets); args[1] the
// namespace and args[2] the name, both texts. Further arguments are
// ignored. Errors, in the order checked:
//   "there are three params at least"
//   "kind is required"
//   "KUBERNETES_SERVER and KUBERNETES_TOKEN are required"
// A fetch answers a validator with the object for status 200, without an
// object (and without error) for any other status, and with the error for
// a transport failure or a body that is not a JSON object.
ValidatorResult MakeResourceValidator(const std::vector<nlohmann::json>& args);

// "pod": MakeResourceValidator of "pods" followed by `args` (namespace,
// then pod name).
ValidatorResult MakePodValidator(const std::vector<std::string>& args);

// The address of a resource, as the rules above make it.
std::string ResourceAddress(const std::string& server, const std::string& group,
                            const std::string& version, const std::string& ns,
                            const std::string& kind, const std::string& name);

}  // namespace vtr::runner::kubernetes

#endif  // VTR_RUNNER_KUBERNETES_RESOURCE_H_
