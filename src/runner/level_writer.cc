#include "runner/level_writer.h"

namespace vtr::runner {
namespace {

class Discard : public util::Writer {
 public:
  Status Write(std::string_view) override { return Ok(); }
};

}  // namespace

util::Writer& DiscardWriter() {
  // One shared instance, because Fprintf recognises the discarding sink by its address.
  static Discard discard;
  return discard;
}

LogLevel LevelOf(const std::string& name) {
  if (name == "info") return kLevelInfo;
  if (name == "debug") return kLevelDebug;
  if (name == "trace") return kLevelTrace;
  return 0;
}

// A writer at level 3 given a line of level 5 returns 0 with nothing formatted; at level 5 or 7
// the line is written. A failed write answers the sink's error instead of a length.
Result<size_t> DefaultLevelWriter::Fprintf(util::Writer* out, LogLevel level,
                                           std::string_view format,
                                           std::initializer_list<util::FormatArg> args) {
  // Nothing to format for a line that is filtered out or dropped anyway.
  if (level_ < level || out == &DiscardWriter()) return size_t{0};
  std::string text = util::Format(format, args);
  Status written = out->Write(text);
  if (!written.ok()) return written.error();
  return text.size();
}

// The result is dropped, so a failing sink doesn't disturb the caller.
void DefaultLevelWriter::Debug(std::string_view format,
                               std::initializer_list<util::FormatArg> args) {
  // A log line that cannot be written has nowhere else to go.
  (void)Fprintf(out_, kLevelDebug, format, args);
}

void DefaultLevelWriter::Info(std::string_view format,
                              std::initializer_list<util::FormatArg> args) {
  (void)Fprintf(out_, kLevelInfo, format, args);  // as in Debug
}

void DefaultLevelWriter::Trace(std::string_view format,
                               std::initializer_list<util::FormatArg> args) {
  (void)Fprintf(out_, kLevelTrace, format, args);  // as in Debug
}

}  // namespace vtr::runner
