// Path parts (path and path/filepath, which agree on this platform).
#include "golang/path.h"
#include "gotmpl/funcs/families.h"
#include "gotmpl/funcs/util.h"

namespace vtr::gotmpl::funcs {
namespace {

// path.Clean.
std::string Clean(std::string_view p) { return golang::CleanPath(p); }

// path.Base.
std::string Base(std::string_view p) {
  // Empty input is told apart here, because a path of slashes alone is also empty once they are
  // removed, and that one gives / instead. a/b/ gives b.
  if (p.empty()) return ".";
  while (p.size() > 0 && p.back() == '/') p.remove_suffix(1);
  size_t slash = p.rfind('/');
  if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
  if (p.empty()) return "/";
  return std::string(p);
}

// path.Dir.
std::string Dir(std::string_view p) {
  // The cut keeps the slash, so that /a leaves / and not an empty path, which Clean turns into a
  // dot. a/b/c leaves a/b/, cleaned to a/b.
  size_t slash = p.rfind('/');
  std::string_view dir =
      slash == std::string_view::npos ? std::string_view() : p.substr(0, slash + 1);
  return Clean(dir);
}

// path.Ext.
std::string Ext(std::string_view p) {
  // Searches backwards and stops at a slash, so a dot in a directory name does not count: a.d/b
  // gives empty text, b.tar.gz gives .gz.
  for (size_t i = p.size(); i > 0 && p[i - 1] != '/'; --i) {
    if (p[i - 1] == '.') return std::string(p.substr(i - 1));
  }
  return "";
}

Result<Value> BaseFn(Args a) { return Str(Base(a[0].str())); }
Result<Value> DirFn(Args a) { return Str(Dir(a[0].str())); }
Result<Value> CleanFn(Args a) { return Str(Clean(a[0].str())); }
Result<Value> ExtFn(Args a) { return Str(Ext(a[0].str())); }
Result<Value> IsAbs(Args a) { return Bool(a[0].str().starts_with('/')); }

}  // namespace

void AddPathFuncs(FuncMap* m) {
  // Registers each function twice, as base and osBase, isAbs and osIsAbs; the lambda capitalizes
  // the first letter after the prefix.
  for (const char* prefix : {"", "os"}) {
    std::string p(prefix);
    auto name = [&](const char* base) {
      std::string n = p.empty() ? base : p + base;
      if (!p.empty())
        n[p.size()] = static_cast<char>(std::toupper(static_cast<unsigned char>(n[p.size()])));
      return n;
    };
    Def(m, name("base"), BaseFn, {P::kString});
    Def(m, name("dir"), DirFn, {P::kString});
    Def(m, name("clean"), CleanFn, {P::kString});
    Def(m, name("ext"), ExtFn, {P::kString});
    Def(m, name("isAbs"), IsAbs, {P::kString});
  }
}

}  // namespace vtr::gotmpl::funcs
