// Loading of Protocol Buffers schema files named by a local path or an
// HTTP(S) address, and extraction of schema archives.
#ifndef VTR_APISPEC_PROTO_LOADER_H_
#define VTR_APISPEC_PROTO_LOADER_H_

#include <string>
#include <vector>

#include "base/error.h"

namespace vtr::apispec {

class HttpTransport;

// Where the schema to compile is.
struct ProtoFiles {
  // The file to compile: a local path, a downloaded temporary file, or a
  // path relative to `schema_dir`.
  std::string file;
  // Extra import directories; always empty (callers use their own).
  std::vector<std::string> import_paths;
  // The directory an archive was extracted into; empty when there is none.
  std::string schema_dir;
};

// Resolves `target`:
//  - not beginning with "http://" or "https://": answered as the file
//    itself, with no access to the network or the file system;
//  - an address: downloaded once per process through CachedClient::Default()
//    (logging "start to download proto file %q"). A status other than 200
//    fails with "unexpected status code %d with %q". An answer whose
//    Content-Type is exactly "application/zip" is an archive: it is saved in
//    the temporary directory (TempDirectory()) under a name beginning with
//    the archive name (the Content-Disposition value less a leading
//    "attachment; filename="), extracted with ExtractFiles into the
//    temporary directory joined with the archive name less its extension,
//    and the file to compile is the address's "file" query parameter
//    ("query parameter file is empty" when it is missing). Any other answer
//    is saved as one file whose name begins with "proto".
// Downloaded files and extracted trees are left in the temporary directory.
// An archive name holding "/" is refused, so nothing is written outside the
// temporary directory. Thread-safe.
Result<ProtoFiles> LoadProtoFiles(const std::string& target);

// As above, downloading through `client` instead of the process's cache.
Result<ProtoFiles> LoadProtoFiles(const std::string& target, HttpTransport& client);

// Extracts every regular entry of the zip file `archive` below `target_dir`
// (`wanted` is accepted and not used). Parent directories are created with
// mode 0777 less the umask; files with the entry's recorded permission bits
// (0666 when none are recorded), replacing earlier content. An entry whose
// destination lies outside `target_dir` stops the extraction with an error,
// as does a parent directory that cannot be made. A file that cannot be
// written is remembered and the next entry tried: the answer is the outcome
// of the last regular entry. Empty names fail with "source or target
// filename is empty".
Status ExtractFiles(const std::string& archive, const std::string& target_dir,
                    const std::string& wanted);

}  // namespace vtr::apispec

#endif  // VTR_APISPEC_PROTO_LOADER_H_
