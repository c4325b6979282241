// Go's fmt package: the printf loop with its flags, widths, precisions and
// argument indexes, and the formatting of the basic kinds (booleans,
// integers, floats, text), with Go's output including its in-band error
// texts: "%!d(MISSING)", "%!(EXTRA int=1)", "%!(BADWIDTH)", "%!(BADPREC)",
// "%!(NOVERB)", "%!d(BADINDEX)". Widths and precisions follow Go's limits
// (beyond 1e6 is BADWIDTH), so output size per verb stays bounded.
//
// The arguments come through an adaptor (PrintfArgs), which prints each
// argument of its own kind of value with the Printer's basic formatting.
// util's message formatter (util/format.h) and the template engine's print
// functions (gotmpl/gofmt.h) are the two adaptors.
#ifndef VTR_GOLANG_FMT_H_
#define VTR_GOLANG_FMT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vtr::golang {

// The flags, width and precision of the verb being printed (fmt's fmtFlags).
struct FmtFlags {
  bool wid_present = false;
  bool prec_present = false;
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  bool plus_v = false;   // %+v
  bool sharp_v = false;  // %#v
  int wid = 0;
  int prec = 0;
};

// fmt's printer: the output of one call and the formatting of basic kinds
// under the current flags. Not thread-safe; one per call.
class Printer {
 public:
  // "0123456789abcdefx" and "0123456789ABCDEFX": digits and the letter
  // of the "0x" prefix.
  static const char* const kLowerHex;
  static const char* const kUpperHex;

  std::string buf;
  FmtFlags f;
  bool erroring = false;  // inside badVerb: no String() or Error() methods

  // The verbs of each basic kind, as fmt's (*pp).fmtBool, fmtInteger,
  // fmtFloat and fmtString. False, with nothing written, when the verb does
  // not fit the kind: the adaptor then writes BadVerb.
  bool Bool(bool v, uint32_t verb);
  bool Integer(uint64_t u, bool is_signed, uint32_t verb);
  bool Float(double v, int size, uint32_t verb);
  bool String(std::string_view s, uint32_t verb);

  // The pieces of fmt's (*fmt) the adaptors use directly.
  void WritePadding(int n);
  void Pad(std::string_view s);
  void FmtInteger(uint64_t u, int base, bool is_signed, uint32_t verb, const char* digits);
  void FmtS(std::string_view s);
  void FmtSbx(std::string_view s, const char* digits);
  void FmtQ(std::string_view s);
  void WriteRune(uint32_t r);

  // badVerb's frame: "%!" verb "(" ... ")"; the adaptor writes what goes
  // between, "TYPE=" and the value printed with 'v', or "<nil>".
  void BeginBadVerb(uint32_t verb);
  void EndBadVerb();

 private:
  void FmtUnicode(uint64_t u);
  void FmtC(uint64_t c);
  void FmtQc(uint64_t c);
  void FmtFloat(double v, int size, char verb, int prec);
  std::string_view TruncateString(std::string_view s) const;
};

// An argument list as the printf loop sees it.
class PrintfArgs {
 public:
  virtual ~PrintfArgs() = default;
  virtual size_t size() const = 0;
  // Argument `i` as a "*" width or precision: its value when it is an
  // integer, whatever its size (the loop applies Go's limits).
  virtual std::optional<int64_t> IntArg(size_t i) const = 0;
  // Whether argument `i` is text (Sprint puts no blank beside text).
  virtual bool IsString(size_t i) const = 0;
  // Prints argument `i` with `verb` under p->f, as fmt's printArg.
  virtual void Print(Printer* p, size_t i, uint32_t verb) const = 0;
  // What "%!(EXTRA " lists for argument `i`: "TYPE=VALUE", or "<nil>".
  virtual void PrintExtra(Printer* p, size_t i) const = 0;
};

// fmt.Sprintf's loop (doPrintf), appended to p->buf.
void Printf(Printer* p, std::string_view format, const PrintfArgs& args);
// fmt.Sprint: a blank between two operands when neither is text.
void Print(Printer* p, const PrintfArgs& args);
// fmt.Sprintln without its line break: operands joined by blanks.
void PrintJoined(Printer* p, const PrintfArgs& args);

}  // namespace vtr::golang

#endif  // VTR_GOLANG_FMT_H_
