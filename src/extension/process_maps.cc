/*
 * Joins two views of this process's code: the dynamic loader's list of objects and the kernel's
 * list of mappings. ListLoadedObjects walks the loader's list twice, first to count and then to
 * copy into fixed-size records, and builds the LoadedObject values after the walk.
 * ReadCodeMappings parses /proc/self/maps and gives a mapping the build id of the object whose
 * segments it overlaps. Build ids come from ELF notes through FindBuildId, which works on notes in
 * memory as well as on notes read from a file.
 */
#include "extension/process_maps.h"

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vtr::extension {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

// Two digits per byte, high half first: {0x0a, 0xf3} gives "0af3". With size 0 the pointer is not
// read, so it may be null.
std::string Hex(const unsigned char* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xf]);
  }
  return out;
}

// Rounds up to the 4-byte padding of ELF notes: 4 stays 4, 5 becomes 8.
size_t Align4(size_t n) { return (n + 3) & ~size_t{3}; }

// Cuts the kernel's deleted-file suffix just as ParseCodeMappings does, so that the two spellings
// compare equal in ReadCodeMappings.
std::string ProgramPath() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  std::string path(buffer, static_cast<size_t>(n));
  if (path.size() > kDeletedSuffix.size() &&
      path.compare(path.size() - kDeletedSuffix.size(), kDeletedSuffix.size(), kDeletedSuffix) ==
          0) {
    path.resize(path.size() - kDeletedSuffix.size());
  }
  return path;
}

// The loader holds its lock while it calls these, and the allocator's
// sampling path takes the unwinder's lock and then the loader's: so nothing
// may allocate in here. Objects are copied into room made beforehand.
constexpr size_t kMaxName = 1024;
// Segments past this many are left out of the record, so Contains and Overlaps do not see them.
constexpr size_t kMaxSegments = 16;
constexpr size_t kMaxBuildId = 64;

// One loader entry in plain arrays: no member allocates, so CollectObject can fill it under the
// loader's lock.
struct RawObject {
  char name[kMaxName];
  bool name_fits;
  bool first;
  uintptr_t bias;
  size_t segment_count;
  uintptr_t segments[kMaxSegments][2];
  size_t build_id_size;
  unsigned char build_id[kMaxBuildId];
};

// Handed through the callback's void pointer. The records belong to ListLoadedObjects; the first
// `count` of them are filled.
struct Collector {
  RawObject* objects;
  size_t capacity;
  size_t count;
};

int CountObject(struct dl_phdr_info*, size_t, void* data) {
  ++*static_cast<size_t*>(data);
  return 0;
}

int CollectObject(struct dl_phdr_info* info, size_t, void* data) {
  auto* collector = static_cast<Collector*>(data);
  if (collector->count == collector->capacity) return 1;  // loaded meanwhile: left out
  RawObject& object = collector->objects[collector->count];
  // Set before `count` moves on, so it is true for record 0 alone.
  object.first = collector->count == 0;
  ++collector->count;
  const char* name = info->dlpi_name ? info->dlpi_name : "";
  size_t length = std::strlen(name);
  object.name_fits = length < kMaxName;
  std::memcpy(object.name, name, std::min(length, kMaxName - 1));
  object.name[std::min(length, kMaxName - 1)] = '\0';
  object.bias = info->dlpi_addr;
  object.segment_count = 0;
  object.build_id_size = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    // Headers hold link-time addresses: bias 0x7f0000000000 and p_vaddr 0x1000 give
    // 0x7f0000001000.
    uintptr_t start = info->dlpi_addr + header.p_vaddr;
    if (header.p_type == PT_LOAD && object.segment_count < kMaxSegments) {
      object.segments[object.segment_count][0] = start;
      object.segments[object.segment_count][1] = start + header.p_memsz;
      ++object.segment_count;
    } else if (header.p_type == PT_NOTE && object.build_id_size == 0) {
      // The note is read from mapped memory, not from disk, so it identifies the running code even
      // after the file was replaced. Later note segments are tried until one yields an id that
      // fits.
      const unsigned char* id = nullptr;
      size_t size = FindBuildId(reinterpret_cast<const unsigned char*>(start), header.p_memsz, &id);
      if (size > 0 && size <= kMaxBuildId) {
        std::memcpy(object.build_id, id, size);
        object.build_id_size = size;
      }
    }
  }
  return 0;
}

}  // namespace

bool LoadedObject::Contains(uintptr_t address) const {
  for (const auto& [first, limit] : segments) {
    if (address >= first && address < limit) return true;
  }
  return false;
}

// Half-open ranges overlap when each starts before the other ends; [0x1000, 0x2000) and [0x2000,
// 0x3000) merely touch.
bool LoadedObject::Overlaps(uintptr_t start, uintptr_t limit) const {
  for (const auto& [first, end] : segments) {
    if (first < limit && start < end) return true;
  }
  return false;
}

size_t FindBuildId(const unsigned char* notes, size_t size, const unsigned char** id) {
  size_t at = 0;
  while (at + sizeof(ElfW(Nhdr)) <= size) {
    ElfW(Nhdr) header;
    // Copied out because `notes` may have any alignment.
    std::memcpy(&header, notes + at, sizeof header);
    at += sizeof header;
    size_t name_size = Align4(header.n_namesz);
    size_t desc_size = Align4(header.n_descsz);
    // `at` never passes `size`, and the second test runs only after the first held, so neither
    // subtraction can wrap. A note that claims more than is left ends the walk.
    if (name_size > size - at || desc_size > size - at - name_size) break;
    const unsigned char* name = notes + at;
    // The name size of 4 counts the terminating NUL, which memcmp compares too.
    if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
        std::memcmp(name, "GNU", 4) == 0) {
      *id = name + name_size;
      // The length without padding, so padding bytes do not become part of the id.
      return header.n_descsz;
    }
    at += name_size + desc_size;
  }
  return 0;
}

std::string FindBuildIdNote(const unsigned char* notes, size_t size) {
  const unsigned char* id = nullptr;
  size_t id_size = FindBuildId(notes, size, &id);
  return Hex(id, id_size);
}

std::vector<LoadedObject> ListLoadedObjects() {
  size_t count = 0;
  dl_iterate_phdr(CountObject, &count);
  // Allocated between the two walks, when the loader's lock is not held.
  std::vector<RawObject> raw(count + 8);  // room for a few loaded meanwhile
  Collector collector = {raw.data(), raw.size(), 0};
  dl_iterate_phdr(CollectObject, &collector);

  std::vector<LoadedObject> objects;
  for (size_t i = 0; i < collector.count; ++i) {
    const RawObject& from = raw[i];
    LoadedObject object;
    object.name = from.name;
    object.bias = from.bias;
    if (from.first && object.name.empty()) {
      object.path = "/proc/self/exe";  // the loader lists the program first, unnamed
    } else if (from.name_fits && object.name.find('/') != std::string::npos) {
      // Names without a slash, such as the vDSO's, are no files, and a cut name could point to a
      // different one. Both leave the path empty, and Symbolizer then reads no file.
      object.path = object.name;
    }
    for (size_t j = 0; j < from.segment_count; ++j) {
      object.segments.emplace_back(from.segments[j][0], from.segments[j][1]);
    }
    object.build_id = Hex(from.build_id, from.build_id_size);
    objects.push_back(std::move(object));
  }
  return objects;
}

std::vector<CodeMapping> ParseCodeMappings(std::string_view maps) {
  std::vector<CodeMapping> mappings;
  while (!maps.empty()) {
    size_t end = maps.find('\n');
    std::string line(maps.substr(0, end));
    maps.remove_prefix(end == std::string_view::npos ? maps.size() : end + 1);

    // start-limit perms offset dev inode [path]
    std::istringstream in(line);
    std::string range, perms, offset, device, inode;
    if (!(in >> range >> perms >> offset >> device >> inode)) continue;
    // In "r-xp" the third character is the execute permission.
    if (perms.size() < 3 || perms[2] != 'x') continue;
    size_t dash = range.find('-');
    if (dash == std::string::npos) continue;
    CodeMapping mapping;
    // stoull throws on text that is not hex or does not fit; such a line is skipped and the rest
    // still count.
    try {
      mapping.start = std::stoull(range.substr(0, dash), nullptr, 16);
      mapping.limit = std::stoull(range.substr(dash + 1), nullptr, 16);
      mapping.file_offset = std::stoull(offset, nullptr, 16);
    } catch (const std::exception&) {
      continue;
    }
    std::string path;
    // Takes the rest of the line, as a path may contain spaces. An anonymous mapping has none and
    // leaves it empty.
    std::getline(in >> std::ws, path);
    if (path.size() > kDeletedSuffix.size() &&
        path.compare(path.size() - kDeletedSuffix.size(), kDeletedSuffix.size(), kDeletedSuffix) ==
            0) {
      path.resize(path.size() - kDeletedSuffix.size());
    }
    mapping.path = std::move(path);
    mappings.push_back(std::move(mapping));
  }
  return mappings;
}

std::vector<CodeMapping> ReadCodeMappings(const std::vector<LoadedObject>& objects) {
  std::ifstream file("/proc/self/maps");
  std::stringstream text;
  text << file.rdbuf();
  std::vector<CodeMapping> mappings = ParseCodeMappings(text.str());
  for (CodeMapping& mapping : mappings) {
    for (const LoadedObject& object : objects) {
      // Overlap rather than containment: mappings begin at page boundaries, segments need not. A
      // segment at 0x401010 lies in a mapping from 0x401000.
      if (object.Overlaps(mapping.start, mapping.limit)) {
        mapping.build_id = object.build_id;
        break;
      }
    }
  }
  std::string program = ProgramPath();
  // Stable, so both groups keep the kernel's order. The test for an empty program path keeps
  // anonymous mappings, whose path is empty too, from passing as the program.
  std::stable_partition(mappings.begin(), mappings.end(), [&](const CodeMapping& mapping) {
    return !program.empty() && mapping.path == program;
  });
  return mappings;
}

}  // namespace vtr::extension
