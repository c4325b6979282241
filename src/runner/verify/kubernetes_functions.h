// The resource checks offered to verify expressions: "pod" and "k8s" (see
// runner/kubernetes/resource.h for what they fetch and answer).
//
//   pod("default", "web-0").Exist()
//   k8s({"kind": "deployments"}, "default", "").ExpectCount(3)
//   k8s("pods", "default", "web-0").ExpectField("nginx", "spec", "containers[0]", "image")
//
// Both answer a host object of type "kubernetes.ResourceValidator" with
// the methods Count() int, Exist() bool, ExpectCount(int) bool and
// ExpectField(any, string...) bool. The checker accepts for "pod" any
// number of texts and for "k8s" a value of any type followed by any number
// of texts; a refused argument or a failed fetch ends the run with its
// error ("there are three params at least", "kind is required",
// "KUBERNETES_SERVER and KUBERNETES_TOKEN are required", the transport's
// error).
//
// Thread-safe.
#ifndef VTR_RUNNER_VERIFY_KUBERNETES_FUNCTIONS_H_
#define VTR_RUNNER_VERIFY_KUBERNETES_FUNCTIONS_H_

#include <vector>

#include "expr/expr.h"
#include "expr/value.h"

namespace vtr::runner::verify {

// The type of the validators; lives for the whole process.
const expr::ObjectType& ResourceValidatorType();

expr::Function PodFunction();
expr::Function K8sFunction();

// "pod" and "k8s", the typed functions of every verify expression.
const std::vector<expr::Function>& VerifyFunctions();

}  // namespace vtr::runner::verify

#endif  // VTR_RUNNER_VERIFY_KUBERNETES_FUNCTIONS_H_
