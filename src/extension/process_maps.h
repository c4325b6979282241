// What code this process has loaded: the executable mappings as the kernel
// lists them, and the objects (program, shared libraries, vDSO) as the
// dynamic loader knows them. Used to place and name code addresses in
// profiles.
#ifndef VTR_EXTENSION_PROCESS_MAPS_H_
#define VTR_EXTENSION_PROCESS_MAPS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vtr::extension {

// One executable mapping of /proc/self/maps.
struct CodeMapping {
  uintptr_t start = 0;  // first address
  uintptr_t limit = 0;  // one past the last address
  uint64_t file_offset = 0;
  std::string path;      // the mapped file, a pseudo name such as "[vdso]", or empty
  std::string build_id;  // lower-case hex; empty when unknown
};

// One object loaded by the dynamic loader.
struct LoadedObject {
  // The file to read the object's symbols from: "/proc/self/exe" for the
  // program itself (so a binary replaced on disk is not read), empty for
  // objects without a file (the vDSO).
  std::string path;
  std::string name;    // as the loader knows it ("" for the program)
  uintptr_t bias = 0;  // run-time address minus link-time address
  std::vector<std::pair<uintptr_t, uintptr_t>> segments;  // loaded ranges [first, limit)
  std::string build_id;  // lower-case hex of the in-memory build-id note

  bool Contains(uintptr_t address) const;
  bool Overlaps(uintptr_t start, uintptr_t limit) const;
};

// The executable mappings of /proc/self/maps with their build ids, the
// program's own first (readers take the first mapping for the main binary).
// Empty when /proc is unreadable. Thread-safe.
std::vector<CodeMapping> ReadCodeMappings(const std::vector<LoadedObject>& objects);

// The executable mappings in the text of a maps file, in file order, without
// build ids.
std::vector<CodeMapping> ParseCodeMappings(std::string_view maps);

// The objects loaded right now. Thread-safe; not async-signal-safe.
// Allocates nothing while the loader's lock is held.
std::vector<LoadedObject> ListLoadedObjects();

// The build id in a sequence of ELF notes, as lower-case hex; empty when
// there is none.
std::string FindBuildIdNote(const unsigned char* notes, size_t size);

// The same without allocating: points `*id` at the id's bytes inside
// `notes` and answers their number (0 when there is none).
size_t FindBuildId(const unsigned char* notes, size_t size, const unsigned char** id);

}  // namespace vtr::extension

#endif  // VTR_EXTENSION_PROCESS_MAPS_H_
