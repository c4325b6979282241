// Levelled log lines of the runners: info (3), debug (5), trace (7); level 0
// prints nothing. A line goes out when the writer's level is at least the
// line's.
#ifndef VTR_RUNNER_LEVEL_WRITER_H_
#define VTR_RUNNER_LEVEL_WRITER_H_

#include <initializer_list>
#include <string>
#include <string_view>

#include "util/format.h"
#include "util/writer.h"

namespace vtr::runner {

using LogLevel = int;
inline constexpr LogLevel kLevelInfo = 3;
inline constexpr LogLevel kLevelDebug = 5;
inline constexpr LogLevel kLevelTrace = 7;

class LevelWriter {
 public:
  virtual ~LevelWriter() = default;
  // Each formats with Go's verbs (util::Format) and writes the text as is
  // (no line break added).
  virtual void Debug(std::string_view format, std::initializer_list<util::FormatArg> args) = 0;
  virtual void Info(std::string_view format, std::initializer_list<util::FormatArg> args) = 0;
  virtual void Trace(std::string_view format, std::initializer_list<util::FormatArg> args) = 0;

  template <typename... Args>
  void Debugf(std::string_view format, const Args&... args) {
    Debug(format, {util::FormatArg(args)...});
  }
  template <typename... Args>
  void Infof(std::string_view format, const Args&... args) {
    Info(format, {util::FormatArg(args)...});
  }
  template <typename... Args>
  void Tracef(std::string_view format, const Args&... args) {
    Trace(format, {util::FormatArg(args)...});
  }
};

// Writes to a stream it does not own; the stream outlives the writer.
class DefaultLevelWriter : public LevelWriter {
 public:
  DefaultLevelWriter(LogLevel level, util::Writer* out) : level_(level), out_(out) {}

  // Writes the formatted text to `out` when this writer's level is at least
  // `level`; answers the number of bytes written.
  Result<size_t> Fprintf(util::Writer* out, LogLevel level, std::string_view format,
                         std::initializer_list<util::FormatArg> args);

  void Debug(std::string_view format, std::initializer_list<util::FormatArg> args) override;
  void Info(std::string_view format, std::initializer_list<util::FormatArg> args) override;
  void Trace(std::string_view format, std::initializer_list<util::FormatArg> args) override;

  // Raw bytes pass unfiltered.
  Status Write(std::string_view data) { return out_->Write(data); }

  LogLevel level() const { return level_; }

 private:
  LogLevel level_;
  util::Writer* out_;
};

// The level of a name: "info" 3, "debug" 5, "trace" 7, anything else 0.
LogLevel LevelOf(const std::string& name);

// A sink that accepts and drops everything.
util::Writer& DiscardWriter();

}  // namespace vtr::runner

#endif  // VTR_RUNNER_LEVEL_WRITER_H_
