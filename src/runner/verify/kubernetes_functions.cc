#include "runner/verify/kubernetes_functions.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "runner/kubernetes/resource.h"

namespace vtr::runner::verify {
namespace {

using expr::Object;
using expr::Signature;
using expr::Type;
using expr::Value;

// A validator as expressions hold it.
class ValidatorObject : public Object {
 public:
  explicit ValidatorObject(std::shared_ptr<kubernetes::ResourceValidator> validator)
      : validator_(std::move(validator)) {}

  const expr::ObjectType& type() const override { return ResourceValidatorType(); }

  // The cast is unchecked: self must be a ValidatorObject, which holds as long as these methods
  // are registered only on the type that class reports.
  static const kubernetes::ResourceValidator& Of(const Object& self) {
    return *static_cast<const ValidatorObject&>(self).validator_;
  }

 private:
  std::shared_ptr<kubernetes::ResourceValidator> validator_;
};

Result<Value> Answer(kubernetes::ValidatorResult result) {
  if (!result.status.ok()) return result.status.error();
  // Of dereferences the pointer without a test, so a null validator has to become an error before
  // it is wrapped.
  if (result.validator == nullptr) return Error("no resource validator");
  return Value(std::shared_ptr<const Object>(std::make_shared<ValidatorObject>(result.validator)));
}

}  // namespace

const expr::ObjectType& ResourceValidatorType() {
  // Built once, with its methods in place before the pointer is set, and never deleted, so
  // references to it hold until the process ends.
  static const expr::ObjectType* type = [] {
    auto* t = new expr::ObjectType("kubernetes.ResourceValidator");
    t->AddMethod("Count", Signature{{}, false, Type::Int()},
                 [](const Object& self, std::span<const Value>) -> Result<Value> {
                   return Value(ValidatorObject::Of(self).Count());
                 });
    t->AddMethod("Exist", Signature{{}, false, Type::Bool()},
                 [](const Object& self, std::span<const Value>) -> Result<Value> {
                   return Value(ValidatorObject::Of(self).Exist());
                 });
    t->AddMethod("ExpectCount", Signature{{Type::Int()}, false, Type::Bool()},
                 [](const Object& self, std::span<const Value> args) -> Result<Value> {
                   return Value(ValidatorObject::Of(self).ExpectCount(args[0].int_value()));
                 });
    t->AddMethod("ExpectField", Signature{{Type::Any(), Type::String()}, true, Type::Bool()},
                 [](const Object& self, std::span<const Value> args) -> Result<Value> {
                   std::vector<std::string> fields;
                   // The first argument is the expected value and the rest are the path: ("nginx",
                   // "spec", "image") looks for "nginx" under the fields spec and image.
                   for (size_t i = 1; i < args.size(); ++i)
                     fields.push_back(args[i].string_value());
                   return Value(ValidatorObject::Of(self).ExpectField(args[0].ToJson(), fields));
                 });
    return t;
  }();
  return *type;
}

expr::Function PodFunction() {
  expr::Function f;
  f.name = "pod";
  f.signature = Signature{{Type::String()}, true, Type::Object(&ResourceValidatorType())};
  // The number of texts is not checked here; MakePodValidator gets them all in call order.
  f.call = [](std::span<const Value> args) -> Result<Value> {
    std::vector<std::string> texts;
    texts.reserve(args.size());
    for (const Value& a : args) texts.push_back(a.string_value());
    return Answer(kubernetes::MakePodValidator(texts));
  };
  return f;
}

expr::Function K8sFunction() {
  expr::Function f;
  f.name = "k8s";
  f.signature =
      Signature{{Type::Any(), Type::String()}, true, Type::Object(&ResourceValidatorType())};
  f.call = [](std::span<const Value> args) -> Result<Value> {
    std::vector<nlohmann::json> values;
    values.reserve(args.size());
    // The first argument may be of any type, so all of them travel as JSON values, texts included.
    for (const Value& a : args) values.push_back(a.ToJson());
    return Answer(kubernetes::MakeResourceValidator(values));
  };
  return f;
}

const std::vector<expr::Function>& VerifyFunctions() {
  static const std::vector<expr::Function>* functions =
      new std::vector<expr::Function>{PodFunction(), K8sFunction()};
  return *functions;
}

}  // namespace vtr::runner::verify
