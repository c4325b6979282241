/*
 * Unpacks gzip-compressed profiles and resolves the ids and string-table indexes in them to text.
 * RunGoPProf does not use the decoded form: it hands the compressed bytes to the external tool as
 * a file.
 */
#include "support/pprof_reader.h"

#include <unistd.h>
#include <zlib.h>

#include <stdexcept>

#include "support/process.h"

namespace vtr::testing_support {

namespace pb = perftools::profiles;

bool DecodeProfile(const std::string& data, pb::Profile* out) {
  z_stream stream = {};
  // 15 is the largest window, and adding 16 makes zlib accept only the gzip format.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string plain;
  char buffer[1 << 16];
  int result = Z_OK;
  // Unpacks in pieces of 64 KiB. Truncated input ends the loop too, as inflate reports an error
  // once it can make no progress.
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    plain.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  // The stream must be complete with nothing after it; trailing bytes make the decoding fail.
  return result == Z_STREAM_END && stream.avail_in == 0 && out->ParseFromString(plain);
}

std::string ProfileString(const pb::Profile& profile, int64_t index) {
  if (index < 0 || index >= profile.string_table_size()) return "";
  return profile.string_table(static_cast<int>(index));
}

std::vector<std::string> SampleFunctions(const pb::Profile& profile, const pb::Sample& sample) {
  std::vector<std::string> names;
  for (uint64_t id : sample.location_id()) {
    for (const pb::Location& location : profile.location()) {
      if (location.id() != id) continue;
      // A location has several lines when calls were inlined, so one location can give several
      // names.
      for (const pb::Line& line : location.line()) {
        for (const pb::Function& function : profile.function()) {
          if (function.id() == line.function_id()) {
            names.push_back(ProfileString(profile, function.name()));
          }
        }
      }
    }
  }
  return names;
}

std::string SampleLabel(const pb::Profile& profile, const pb::Sample& sample,
                        const std::string& key) {
  for (const pb::Label& label : sample.label()) {
    if (ProfileString(profile, label.key()) == key) return ProfileString(profile, label.str());
  }
  return "";
}

bool HaveGoTool() {
  try {
    return RunCommand({"go", "version"}) == 0;
  } catch (const std::exception&) {
    return false;  // not on the PATH
  }
}

int RunGoPProf(const std::vector<std::string>& args, const std::string& data, std::string* out) {
  TempDir dir;
  std::string file = dir.path() + "/profile.pb.gz";
  WriteFile(file, data);
  std::vector<std::string> argv = {"go", "tool", "pprof"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(file);
  std::string err;
  // The tool keeps nothing of its own outside the temporary directory.
  int status = RunCommand(
      argv, out, &err,
      {{"PPROF_TMPDIR", dir.path()}, {"HOME", dir.path()}, {"GOCACHE", dir.path() + "/cache"}});
  // RunCommand has replaced the content of `out`, and the error text follows all of the standard
  // output. Unlike there, `out` must not be null.
  out->append(err);
  return status;
}

}  // namespace vtr::testing_support
