/*
 * Turns run-time code addresses into function names. Symbolizer::Lookup finds the loaded object
 * that holds the address, fetches its symbol table on first need and searches it by link-time
 * address; without a usable table it asks the loader through dladdr. SymbolTable::Read takes the
 * table from the object's file and refuses a file whose build id differs from that of the loaded
 * code. Tables go into a process-wide cache behind a mutex, so later Symbolizers reuse them.
 */
#include "extension/symbolizer.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace vtr::extension {
namespace {

// Sections larger than this are not read: no sane symbol table comes near.
constexpr uint64_t kMaxSectionSize = uint64_t{1} << 30;

// Owns the descriptor. A failed open or anything but a regular file leaves size 0, so reads of one
// byte or more are refused.
class File {
 public:
  explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat info;
    if (fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) size_ = info.st_size;
  }
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  uint64_t size() const { return size_; }

  // Reads `length` bytes at `offset` entirely inside the file.
  bool Read(uint64_t offset, uint64_t length, void* out) const {
    // Subtracts instead of adding, so large values from a damaged header cannot wrap. With size
    // 100, offset 90 and length 20, 20 > 10 refuses the read.
    if (fd_ < 0 || offset > size_ || length > size_ - offset) return false;
    auto* at = static_cast<char*>(out);
    while (length > 0) {
      ssize_t n = ::pread(fd_, at, length, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      // Zero means end of file: it shrank after its size was taken.
      if (n <= 0) return false;
      at += n;
      offset += static_cast<uint64_t>(n);
      length -= static_cast<uint64_t>(n);
    }
    return true;
  }

  bool ReadSection(const ElfW(Shdr) & section, std::string* out) const {
    // Checked before the resize, since the size comes from the file and would otherwise decide how
    // much memory is allocated.
    if (section.sh_size > kMaxSectionSize) return false;
    out->resize(section.sh_size);
    return Read(section.sh_offset, section.sh_size, out->data());
  }

 private:
  int fd_;
  uint64_t size_ = 0;
};

// Headers and symbols are copied straight into this build's structs, so word size, byte order and
// section header size must all match.
bool IsNativeElf(const ElfW(Ehdr) & header) {
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return false;
#if __SIZEOF_POINTER__ == 8
  if (header.e_ident[EI_CLASS] != ELFCLASS64) return false;
#else
  if (header.e_ident[EI_CLASS] != ELFCLASS32) return false;
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (header.e_ident[EI_DATA] != ELFDATA2LSB) return false;
#else
  if (header.e_ident[EI_DATA] != ELFDATA2MSB) return false;
#endif
  return header.e_shentsize == sizeof(ElfW(Shdr));
}

// Tables by file and build id, for the life of the process (null: the file
// has none we can use).
std::mutex cache_mutex;
// Never deleted, so threads still running at exit do not meet a destroyed map. Callers hold
// cache_mutex.
std::map<std::string, std::shared_ptr<const SymbolTable>>& Cache() {
  static auto* cache = new std::map<std::string, std::shared_ptr<const SymbolTable>>();
  return *cache;
}

std::shared_ptr<const SymbolTable> CachedTable(const LoadedObject& object) {
  // With the build id in the key, a different build loaded from the same path gets its own entry.
  std::string key = object.path + '\n' + object.build_id;
  {
    std::lock_guard<std::mutex> lock(cache_mutex);
    auto found = Cache().find(key);
    if (found != Cache().end()) return found->second;
  }
  // Read outside the lock; a concurrent reader of the same file is harmless.
  std::shared_ptr<const SymbolTable> table = SymbolTable::Read(object.path, object.build_id);
  std::lock_guard<std::mutex> lock(cache_mutex);
  // If another thread stored its table first, emplace keeps that one and both callers share it. A
  // null result is stored too, so an unusable file is not read again.
  return Cache().emplace(key, std::move(table)).first->second;
}

}  // namespace

std::unique_ptr<SymbolTable> SymbolTable::Read(const std::string& path,
                                               const std::string& expected_build_id) {
  File file(path);
  ElfW(Ehdr) header;
  if (!file.Read(0, sizeof header, &header) || !IsNativeElf(header)) return nullptr;
  // Zero also marks files with too many sections for this field, whose real count is stored
  // elsewhere; they are treated as having no table.
  if (header.e_shnum == 0 || header.e_shnum >= SHN_LORESERVE) return nullptr;
  std::vector<ElfW(Shdr)> sections(header.e_shnum);
  if (!file.Read(header.e_shoff, sections.size() * sizeof(ElfW(Shdr)), sections.data())) {
    return nullptr;
  }

  // Points into `sections`, which must not be resized from here on.
  const ElfW(Shdr)* symtab = nullptr;
  for (const ElfW(Shdr) & section : sections) {
    if (section.sh_type == SHT_SYMTAB && symtab == nullptr) symtab = &section;
    if (section.sh_type == SHT_NOTE && !expected_build_id.empty()) {
      std::string notes;
      if (!file.ReadSection(section, &notes)) continue;
      std::string id =
          FindBuildIdNote(reinterpret_cast<const unsigned char*>(notes.data()), notes.size());
      // A note section without a build id proves nothing and is passed over; a different id means
      // the file on disk is not the code that is running.
      if (!id.empty() && id != expected_build_id) return nullptr;
    }
  }
  // sh_link of a symbol table is the index of the section with its names. It comes from the file,
  // so it is checked before use as an index.
  if (symtab == nullptr || symtab->sh_link >= sections.size() ||
      sections[symtab->sh_link].sh_type != SHT_STRTAB || symtab->sh_entsize != sizeof(ElfW(Sym))) {
    return nullptr;
  }

  auto table = std::unique_ptr<SymbolTable>(new SymbolTable());
  std::string symbols;
  if (!file.ReadSection(*symtab, &symbols) ||
      !file.ReadSection(sections[symtab->sh_link], &table->names_)) {
    return nullptr;
  }
  table->names_.push_back('\0');  // every name ends inside the table
  // Rounds down, so a partial entry at the end is ignored.
  size_t count = symbols.size() / sizeof(ElfW(Sym));
  for (size_t i = 0; i < count; ++i) {
    ElfW(Sym) symbol;
    std::memcpy(&symbol, symbols.data() + i * sizeof symbol, sizeof symbol);
    int type = ELF64_ST_TYPE(symbol.st_info);
    // Keeps functions that have code in this object. Undefined symbols are imports, and a name
    // offset past the table or an empty name gives nothing to show.
    if ((type != STT_FUNC && type != STT_GNU_IFUNC) || symbol.st_shndx == SHN_UNDEF ||
        symbol.st_value == 0 || symbol.st_name >= table->names_.size() ||
        table->names_[symbol.st_name] == '\0') {
      continue;
    }
    table->entries_.push_back({symbol.st_value, symbol.st_size, symbol.st_name});
  }
  std::sort(table->entries_.begin(), table->entries_.end(), [](const Entry& a, const Entry& b) {
    // Of aliases at one address the sized one goes last, where Find looks.
    return a.start != b.start ? a.start < b.start : a.size < b.size;
  });
  return table;
}

// Takes the last entry starting at or before `address` and checks its size. With entries at 0x1000
// (size 0x20) and 0x1040 (size 0), 0x101f finds the first, 0x1030 falls in the gap and gives null,
// and 0x1040 finds the second, as size 0 counts as 1. The result points into the table and lives
// as long as it does.
const char* SymbolTable::Find(uint64_t address) const {
  auto after = std::upper_bound(entries_.begin(), entries_.end(), address,
                                [](uint64_t a, const Entry& e) { return a < e.start; });
  if (after == entries_.begin()) return nullptr;
  const Entry& entry = *(after - 1);
  uint64_t size = std::max<uint64_t>(entry.size, 1);
  if (address - entry.start >= size) return nullptr;
  return names_.c_str() + entry.name;
}

Symbolizer::Symbolizer() : Symbolizer(ListLoadedObjects()) {}

// The three vectors run parallel: index i means the same object in each.
Symbolizer::Symbolizer(std::vector<LoadedObject> objects)
    : objects_(std::move(objects)), tables_(objects_.size()), loaded_(objects_.size(), false) {}

bool Symbolizer::Lookup(uintptr_t address, FunctionName* out) {
  for (size_t i = 0; i < objects_.size(); ++i) {
    const LoadedObject& object = objects_[i];
    if (!object.Contains(address)) continue;
    if (!loaded_[i]) {
      // Kept apart from the table pointer because null is a valid outcome: it records that the
      // object was tried.
      loaded_[i] = true;
      if (!object.path.empty()) tables_[i] = CachedTable(object);
    }
    if (tables_[i]) {
      // Tables hold link-time addresses: 0x555555555139 with bias 0x555555554000 is looked up as
      // 0x1139.
      const char* name = tables_[i]->Find(address - object.bias);
      // A full table settles the question; the loader is not asked about an address it does not
      // cover.
      if (name == nullptr) return false;
      out->system_name = name;
      out->name = Demangle(out->system_name);
      return true;
    }
    break;
  }
  // No full table: the loader's exported symbols (also covers the vDSO).
  Dl_info info;
  // dladdr can succeed with a null symbol name when it knows the object but no symbol for the
  // address, hence both tests.
  if (::dladdr(reinterpret_cast<void*>(address), &info) == 0 || info.dli_sname == nullptr) {
    return false;
  }
  out->system_name = info.dli_sname;
  out->name = Demangle(out->system_name);
  return true;
}

std::string Demangle(const std::string& symbol) {
  // Other names must not reach the demangler, which also accepts bare type codes: a C function "f"
  // would come back as "float".
  if (symbol.rfind("_Z", 0) != 0) return symbol;
  int status = 0;
  char* demangled = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
  if (status != 0 || demangled == nullptr) {
    std::free(demangled);
    return symbol;
  }
  // The demangler's buffer comes from malloc, so it is copied and then freed here.
  std::string result(demangled);
  std::free(demangled);
  return result;
}

}  // namespace vtr::extension
