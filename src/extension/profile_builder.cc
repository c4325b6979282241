/*
 * Assembles one pprof message while samples arrive. Impl stores each distinct string, function and
 * location once: the first use appends it to the message, later uses get the same id back.
 * AddSample sends stack addresses through Location, which finds the mapping and asks the
 * Symbolizer for a name. Mappings are written in Finish, because whether one is fully symbolized
 * is known only after the last sample; the message is then serialized and compressed.
 */
#include "extension/profile_builder.h"

#include <zlib.h>

#include <chrono>
#include <map>
#include <unordered_map>

#include "extension/process_maps.h"
#include "extension/symbolizer.h"
#include "perftools/profile.pb.h"

namespace vtr::extension {

namespace pb = perftools::profiles;

struct ProfileBuilder::Impl {
  pb::Profile profile;
  // Must stay declared before `mappings`, which is built from its objects, and `mappings` before
  // `mapping_unresolved`, which takes its size: members are initialized in declaration order.
  Symbolizer symbolizer;
  std::vector<CodeMapping> mappings;
  std::unordered_map<std::string, int64_t> strings;
  std::unordered_map<uintptr_t, uint64_t> locations;                  // address -> id
  std::map<std::pair<std::string, std::string>, uint64_t> functions;  // (name, system) -> id
  std::vector<bool> mapping_unresolved;  // some location of the mapping has no function

  Impl() : mappings(ReadCodeMappings(symbolizer.objects())), mapping_unresolved(mappings.size()) {
    String("");  // index 0 is the empty text
  }

  int64_t String(const std::string& text) {
    // The size is taken before the insertion, so a new text gets the next free index, equal to its
    // position in string_table: the first text gets 0, the second 1. For a known text the map
    // stays as it is.
    auto [it, added] = strings.emplace(text, static_cast<int64_t>(strings.size()));
    if (added) profile.add_string_table(text);
    return it->second;
  }

  void SetValueType(pb::ValueType* out, const ProfileValueType& type) {
    out->set_type(String(type.type));
    out->set_unit(String(type.unit));
  }

  // Ids start at 1, since 0 means "none" in the format. Functions are told apart by both names, so
  // two symbols with one demangled name stay separate.
  uint64_t Function(const FunctionName& name) {
    auto [it, added] =
        functions.emplace(std::make_pair(name.name, name.system_name), functions.size() + 1);
    if (added) {
      pb::Function* function = profile.add_function();
      function->set_id(it->second);
      function->set_name(String(name.name));
      function->set_system_name(String(name.system_name));
    }
    return it->second;
  }

  uint64_t Location(uintptr_t address) {
    // Many stacks share frames; a known address returns here without a second symbol lookup.
    auto [it, added] = locations.emplace(address, locations.size() + 1);
    if (!added) return it->second;
    pb::Location* location = profile.add_location();
    location->set_id(it->second);
    location->set_address(address);
    int mapping = -1;
    // The id is the index plus one, the same numbering Finish uses. An address outside all
    // mappings keeps mapping id 0.
    for (size_t i = 0; i < mappings.size(); ++i) {
      if (address >= mappings[i].start && address < mappings[i].limit) {
        mapping = static_cast<int>(i);
        location->set_mapping_id(i + 1);
        break;
      }
    }
    FunctionName name;
    if (symbolizer.Lookup(address, &name)) {
      location->add_line()->set_function_id(Function(name));
    } else if (mapping >= 0) {
      // One unnamed address is enough to mark the whole mapping.
      mapping_unresolved[mapping] = true;
    }
    return it->second;
  }
};

ProfileBuilder::ProfileBuilder(std::vector<ProfileValueType> sample_types,
                               ProfileValueType period_type, int64_t period)
    : impl_(std::make_unique<Impl>()) {
  for (const ProfileValueType& type : sample_types) {
    impl_->SetValueType(impl_->profile.add_sample_type(), type);
  }
  impl_->SetValueType(impl_->profile.mutable_period_type(), period_type);
  impl_->profile.set_period(period);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  impl_->profile.set_time_nanos(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

// Defined here, where Impl is complete, as unique_ptr needs the full type to delete it.
ProfileBuilder::~ProfileBuilder() = default;

void ProfileBuilder::SetDefaultSampleType(const std::string& type) {
  impl_->profile.set_default_sample_type(impl_->String(type));
}

void ProfileBuilder::AddSample(const std::vector<uintptr_t>& stack, bool exact_leaf,
                               const std::vector<int64_t>& values,
                               const std::vector<ProfileLabel>& labels) {
  pb::Sample* sample = impl_->profile.add_sample();
  for (size_t i = 0; i < stack.size(); ++i) {
    uintptr_t address = stack[i];
    // A 5-byte call at 0x401000 returns to 0x401005; looking up 0x401004 stays inside the call
    // even when it is the last instruction of its function. Address 0 is kept, as it would wrap.
    if ((i > 0 || !exact_leaf) && address > 0) --address;
    sample->add_location_id(impl_->Location(address));
  }
  for (int64_t value : values) sample->add_value(value);
  for (const ProfileLabel& label : labels) {
    pb::Label* out = sample->add_label();
    out->set_key(impl_->String(label.key));
    if (!label.str.empty()) {
      out->set_str(impl_->String(label.str));
    } else {
      out->set_num(label.num);
    }
  }
}

std::string ProfileBuilder::Finish() {
  // Keeps the vector's order, which puts the program's mappings first and matches the ids given
  // out by Location.
  for (size_t i = 0; i < impl_->mappings.size(); ++i) {
    const CodeMapping& from = impl_->mappings[i];
    pb::Mapping* mapping = impl_->profile.add_mapping();
    mapping->set_id(i + 1);
    mapping->set_memory_start(from.start);
    mapping->set_memory_limit(from.limit);
    mapping->set_file_offset(from.file_offset);
    mapping->set_filename(impl_->String(from.path));
    mapping->set_build_id(impl_->String(from.build_id));
    // Readers symbolize a mapping themselves only while this is false.
    mapping->set_has_functions(!impl_->mapping_unresolved[i]);
  }
  // Must come after the loop, which still adds paths and build ids to the string table.
  return Gzip(impl_->profile.SerializeAsString());
}

std::string Gzip(const std::string& data) {
  z_stream stream = {};
  // 15 window bits, plus 16 for the gzip wrapper.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return "";
  }
  // deflateBound is the worst-case size, so a single deflate call with Z_FINISH has room for the
  // whole stream.
  std::string out(deflateBound(&stream, data.size()), '\0');
  // zlib declares its input pointer non-const, but deflate does not write through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  // Z_STREAM_END alone means the stream is complete; a partial one is dropped and gives empty
  // data.
  return result == Z_STREAM_END ? out : "";
}

}  // namespace vtr::extension
