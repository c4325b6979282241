// Names the functions that code addresses of this process belong to: from
// the object's full ELF symbol table when its file has one (so functions the
// object does not export are named too), else from the dynamic loader's
// exported symbols.
#ifndef VTR_EXTENSION_SYMBOLIZER_H_
#define VTR_EXTENSION_SYMBOLIZER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "extension/process_maps.h"

namespace vtr::extension {

struct FunctionName {
  std::string name;         // demangled, for people
  std::string system_name;  // as the linker knows it
};

// The function symbols of one ELF file, looked up by link-time address.
// Immutable once built; safe to share between threads.
class SymbolTable {
 public:
  // Reads the .symtab section of the ELF file at `path`. Answers null when
  // the file cannot be read, is not a native ELF file, has no .symtab, or
  // carries a build id other than a non-empty `expected_build_id` (the file
  // on disk is not the one loaded).
  static std::unique_ptr<SymbolTable> Read(const std::string& path,
                                           const std::string& expected_build_id);

  // The name of the function holding `address`, or null.
  const char* Find(uint64_t address) const;

  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    uint64_t start;
    uint64_t size;
    uint32_t name;  // offset into names_
  };
  std::vector<Entry> entries_;  // sorted by start
  std::string names_;
};

// Resolves addresses against a snapshot of the loaded objects taken at
// construction. Symbol tables are read once per file and kept for the life
// of the process in a locked cache, so one Symbolizer per profile is cheap.
// A Symbolizer itself is not thread-safe; use one per thread.
class Symbolizer {
 public:
  Symbolizer();
  explicit Symbolizer(std::vector<LoadedObject> objects);

  Symbolizer(const Symbolizer&) = delete;
  Symbolizer& operator=(const Symbolizer&) = delete;

  const std::vector<LoadedObject>& objects() const { return objects_; }

  // The function holding `address`; false when no symbol covers it.
  bool Lookup(uintptr_t address, FunctionName* out);

 private:
  std::vector<LoadedObject> objects_;
  std::vector<std::shared_ptr<const SymbolTable>> tables_;  // per object, loaded lazily
  std::vector<bool> loaded_;
};

// `symbol` demangled when it is a mangled C++ name, else unchanged.
std::string Demangle(const std::string& symbol);

}  // namespace vtr::extension

#endif  // VTR_EXTENSION_SYMBOLIZER_H_
