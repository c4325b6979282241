#include "runner/grpc/payload_generator.h"

#include <google/protobuf/descriptor.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>

#include "runner/grpc/proto_compiler.h"
#include "testing/model.h"
#include "util/format.h"

namespace vtr::runner::grpc {
namespace {

namespace pb = google::protobuf;
using json = nlohmann::json;

class Random {
 public:
  static Random& Get() {
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
    static Random* random = new Random();
    return *random;
  }
  int64_t Below(int64_t bound) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The distribution includes both ends, hence bound - 1: Below(100) gives 0 to 99. The bound
    // must be at least 1.
    return std::uniform_int_distribution<int64_t>(0, bound - 1)(engine_);
  }
  double Unit() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine_);
  }

 private:
  Random()
      : engine_(
            static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count())) {}
  std::mutex mutex_;
  std::mt19937_64 engine_;
};

// A single-precision number as it prints in its own shortest form.
double Float32() {
  float value = static_cast<float>(Random::Get().Unit());
  // A double just below 1 can round up to 1.0f, which would leave the range [0, 1).
  if (value >= 1.0f) value = 0.0f;
  char text[32];
  // Going through text turns the float nearest 0.1 into the double 0.1; a direct conversion would
  // print as 0.10000000149011612.
  auto end = std::to_chars(text, text + sizeof(text), value).ptr;
  *end = '\0';
  return std::strtod(text, nullptr);
}

const char* const kTexts[] = {"xxx", "yyy", "zzz"};

class Generator {
 public:
  // The value of `field` (nothing when its kind has no generator).
  std::optional<json> Field(const pb::FieldDescriptor& field, int depth) {
    if (field.is_map()) return Map(field, depth);
    if (field.type() == pb::FieldDescriptor::TYPE_MESSAGE) {
      const pb::Descriptor& type = *field.message_type();
      if (!Enter(type, depth)) return std::nullopt;
      json object = Object(type, depth + 1);
      Leave(type);
      if (field.is_repeated()) return json::array({std::move(object)});
      return object;
    }
    if (field.is_repeated() && field.type() != pb::FieldDescriptor::TYPE_ENUM) {
      json list = json::array();
      for (int i = 0; i < 3; ++i) {
        std::optional<json> item = Scalar(field, i);
        // Support depends on the field's kind and not on the index, so the first item already
        // decides whether the field is dropped.
        if (!item) return std::nullopt;
        list.push_back(std::move(*item));
      }
      return list;
    }
    return Scalar(field, 0);
  }

  // Every field of `type` with a generator, under its JSON name.
  json Object(const pb::Descriptor& type, int depth) {
    json object = json::object();
    for (int i = 0; i < type.field_count(); ++i) {
      const pb::FieldDescriptor& field = *type.field(i);
      if (std::optional<json> value = Field(field, depth)) {
        object[field.json_name()] = std::move(*value);
      }
    }
    return object;
  }

  // Whether a message of `type` may be generated at `depth`; marks it as on
  // the path when so.
  bool Enter(const pb::Descriptor& type, int depth) {
    // The input sits at depth 0 and its message fields enter at 1; with a limit of 32, a step at
    // depth 32 is refused. Types are held by descriptor address and removed by Leave, so a sibling
    // field may use the same type again.
    if (depth >= kPayloadMaxDepth || path_.count(&type) > 0) return false;
    path_.insert(&type);
    return true;
  }
  void Leave(const pb::Descriptor& type) { path_.erase(&type); }

 private:
  std::optional<json> Map(const pb::FieldDescriptor& field, int depth) {
    const pb::FieldDescriptor& key = *field.message_type()->map_key();
    const pb::FieldDescriptor& value = *field.message_type()->map_value();
    json object = json::object();
    std::optional<json> made_key = Scalar(key, 0);
    // Only string keys pass: an int32 key makes a number and a fixed32 key makes nothing, and both
    // give an empty object.
    if (!made_key || !made_key->is_string()) return object;
    std::optional<json> made_value;
    if (value.type() == pb::FieldDescriptor::TYPE_MESSAGE) {
      const pb::Descriptor& type = *value.message_type();
      if (Enter(type, depth)) {
        made_value = Object(type, depth + 1);
        Leave(type);
      }
    } else {
      made_value = Scalar(value, 0);
    }
    // A value type refused by Enter leaves the map present but empty, unlike a single message
    // field, which is dropped.
    if (made_value) object[made_key->get<std::string>()] = std::move(*made_value);
    return object;
  }

  // The `index`-th value of a field that is not a message.
  std::optional<json> Scalar(const pb::FieldDescriptor& field, int index) {
    switch (field.type()) {
      case pb::FieldDescriptor::TYPE_INT32:
      case pb::FieldDescriptor::TYPE_UINT32:
      case pb::FieldDescriptor::TYPE_INT64:
      case pb::FieldDescriptor::TYPE_UINT64: return json(Random::Get().Below(100));
      case pb::FieldDescriptor::TYPE_FLOAT: return json(Float32());
      case pb::FieldDescriptor::TYPE_DOUBLE: return json(Random::Get().Unit());
      case pb::FieldDescriptor::TYPE_BOOL: return json(true);
      case pb::FieldDescriptor::TYPE_STRING: return json(kTexts[index % 3]);
      case pb::FieldDescriptor::TYPE_ENUM: {
        int count = field.enum_type()->value_count();
        // An enum with three values gives 0, 1 or 2; the count is tested because Below needs a
        // positive bound.
        return json(count > 0 ? Random::Get().Below(count) : 0);
      }
      default: return std::nullopt;
    }
  }

  std::set<const pb::Descriptor*> path_;
};

}  // namespace

std::string GenerateGRPCPayload(const pb::MethodDescriptor& method) {
  const pb::Descriptor& input = *method.input_type();
  Generator generator;
  generator.Enter(input, 0);  // a field of the input's own type is self-containing
  json payload = json::object();
  for (int i = 0; i < input.field_count(); ++i) {
    const pb::FieldDescriptor& field = *input.field(i);
    if (std::optional<json> value = generator.Field(field, 1)) {
      payload[field.name()] = std::move(*value);
    }
  }
  return payload.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<std::string> GenerateGRPCPayload(suite::TestSuite* suite, const suite::TestCase& testcase) {
  std::string api = testcase.Request.API;
  if (api.starts_with(suite->API)) api = api.substr(suite->API.size());
  if (api.starts_with("/")) api = api.substr(1);
  for (char& c : api) {
    if (c == '/') c = '.';
  }
  if (!suite->Spec.RPC) return Error("rpc is missing");
  Result<std::shared_ptr<const ProtoSchema>> schema = CompilePayloadSource(&*suite->Spec.RPC);
  if (!schema.ok()) return schema.error();
  const pb::DescriptorPool& pool = (*schema)->pool();
  // The method points into the pool reached through schema, so schema has to stay in scope until
  // the payload is made.
  const pb::MethodDescriptor* method = pool.FindMethodByName(api);
  if (method == nullptr) {
    // This second lookup only chooses the error: pkg.Svc alone is a known symbol but not a method.
    if (pool.FindFileContainingSymbol(api) == nullptr) {
      return Error(util::Sprintf("symbol %q is not found", api));
    }
    return Error(util::Sprintf("%q is not a method", api));
  }
  return GenerateGRPCPayload(*method);
}

}  // namespace vtr::runner::grpc
