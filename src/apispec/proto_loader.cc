/*
 * Turns a schema target into a file to compile: a target without an HTTP scheme passes straight
 * through, while a download must have status 200 and then branches on its content type. A zip
 * answer is saved as a temporary file, reopened by its path and unpacked entry by entry; another
 * body becomes a single temporary file. A failed download, check or save ends the load before the
 * next step.
 */
#include "apispec/proto_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "apispec/cached_client.h"
#include "apispec/file_path.h"
#include "apispec/http_client.h"
#include "golang/path.h"
#include "golang/url.h"
#include "net/address.h"
#include "util/errno_text.h"
#include "util/format.h"
#include "util/log.h"
#include "util/path.h"

namespace vtr::apispec {
namespace {

constexpr std::string_view kAttachmentPrefix = "attachment; filename=";

// write() may take fewer bytes than offered, so the loop drops what was taken and offers the rest:
// with 4 of 10 bytes taken, 6 remain. Empty data succeeds without a write. The descriptor stays
// open on failure, for the caller to close.
Status WriteAll(int fd, const std::string& path, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(util::Sprintf("write %s: %s", path, util::ErrnoText(errno)));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

// Some file systems report a delayed write failure only at close, so the result is checked here.
Status CloseFile(int fd, const std::string& path) {
  if (::close(fd) != 0) return Error(util::Sprintf("close %s: %s", path, util::ErrnoText(errno)));
  return Ok();
}

// Writes `data` into a new temporary file named after `prefix`.
Result<std::string> SaveTemp(const std::string& prefix, std::string_view data) {
  Result<TempFile> file = CreateTempFile(TempDirectory(), prefix);
  if (!file.ok()) return file.error();
  auto [path, fd] = *file;
  Status written = WriteAll(fd, path, data);
  // Closed before either status is examined, so a failed write does not leak the descriptor; the
  // write error is then reported ahead of a close error.
  Status closed = CloseFile(fd, path);
  if (!written.ok()) return written.error();
  if (!closed.ok()) return closed.error();
  return path;
}

// The name less its extension (from the last "." after the last "/").
std::string WithoutExtension(const std::string& name) {
  // "api.tar.zip" gives "api.tar", while "a.b/c" stays whole because its last dot lies before the
  // slash.
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name;
  return name.substr(0, dot);
}

std::string ZipErrorText(zip_error_t* error) { return zip_error_strerror(error); }

// Copies entry `index` into `dest`.
Status ExtractEntry(zip_t* archive, zip_uint64_t index, const std::string& dest, mode_t mode) {
  int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Error(util::Sprintf("open %s: %s", dest, util::ErrnoText(errno)));
  zip_file_t* entry = zip_fopen_index(archive, index, 0);
  if (entry == nullptr) {
    ::close(fd);
    return Error(util::Sprintf("zip: %s", ZipErrorText(zip_get_error(archive))));
  }
  char buffer[64 * 1024];
  Status outcome = Ok();
  while (true) {
    zip_int64_t n = zip_fread(entry, buffer, sizeof(buffer));
    if (n < 0) {
      outcome = Error(util::Sprintf("zip: %s", ZipErrorText(zip_file_get_error(entry))));
      break;
    }
    if (n == 0) break;
    outcome = WriteAll(fd, dest, std::string_view(buffer, static_cast<size_t>(n)));
    if (!outcome.ok()) break;
  }
  zip_fclose(entry);
  Status closed = CloseFile(fd, dest);
  // A close failure counts only when the copying succeeded, so the first cause is the one
  // reported.
  if (outcome.ok()) outcome = closed;
  return outcome;
}

Result<ProtoFiles> LoadArchive(const std::string& target, const HttpAnswer& answer) {
  Result<std::string> query = net::RawQuery(target);
  if (!query.ok()) return query.error();
  std::string wanted = golang::FirstQueryValue(*query, "file");
  // Checked before the body is saved, so an address without the parameter leaves no file behind.
  if (wanted.empty()) return Error("query parameter file is empty");

  std::string archive_name;
  auto disposition = answer.header.find("Content-Disposition");
  if (disposition != answer.header.end() && !disposition->second.empty()) {
    archive_name = disposition->second.front();
    if (archive_name.starts_with(kAttachmentPrefix)) {
      archive_name = archive_name.substr(kAttachmentPrefix.size());
    }
  }
  Result<std::string> saved = SaveTemp(archive_name, answer.body);
  if (!saved.ok()) return saved.error();

  ProtoFiles files;
  files.file = wanted;
  // Only the saved archive gets random digits: with /tmp and "api.zip" it is stored as
  // /tmp/api.zip plus digits, while the tree goes to /tmp/api.
  files.schema_dir = golang::JoinPath(TempDirectory(), WithoutExtension(archive_name));
  Status extracted = ExtractFiles(*saved, files.schema_dir, wanted);
  if (!extracted.ok()) return extracted.error();
  return files;
}

}  // namespace

Result<ProtoFiles> LoadProtoFiles(const std::string& target) {
  return LoadProtoFiles(target, CachedClient::Default());
}

Result<ProtoFiles> LoadProtoFiles(const std::string& target, HttpTransport& client) {
  if (!target.starts_with("http://") && !target.starts_with("https://")) {
    ProtoFiles local;
    local.file = target;
    return local;
  }
  // The query itself is not used here; the call turns away an address it cannot parse before
  // anything is logged or sent.
  Result<std::string> parsed = net::RawQuery(target);
  if (!parsed.ok()) return parsed.error();

  util::Logf("start to download proto file %q\n", target);
  HttpRequest request;
  request.url = target;
  Result<HttpAnswer> answer = client.RoundTrip(request);
  if (!answer.ok()) return answer.error();
  // The transport counts an answer with any status as a success, so without this test the body of
  // an error page would be saved as a schema.
  if (answer->status_code != 200) {
    return Error(util::Sprintf("unexpected status code %d with %q", answer->status_code, target));
  }
  auto content_type = answer->header.find("Content-Type");
  if (content_type != answer->header.end() && !content_type->second.empty() &&
      content_type->second.front() == "application/zip") {
    return LoadArchive(target, *answer);
  }
  Result<std::string> saved = SaveTemp("proto", answer->body);
  if (!saved.ok()) return saved.error();
  ProtoFiles downloaded;
  downloaded.file = *saved;
  return downloaded;
}

Status ExtractFiles(const std::string& archive, const std::string& target_dir,
                    const std::string& /*wanted*/) {
  if (archive.empty() || target_dir.empty()) {
    return Error("source or target filename is empty");
  }
  int code = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &code);
  if (zip == nullptr) {
    // There is no archive handle to ask for the error, so the text is built from the code through
    // a temporary error object. It is copied into a string before zip_error_fini releases that
    // object.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = util::Sprintf("open %s: %s", archive, ZipErrorText(&error));
    zip_error_fini(&error);
    return Error(text);
  }
  // Frees the archive on every return path; zip_discard writes nothing back to the file.
  std::unique_ptr<zip_t, decltype(&zip_discard)> closer(zip, zip_discard);

  Status outcome = Ok();
  zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_uint64_t index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip_get_name(zip, index, ZIP_FL_ENC_GUESS);
    if (raw_name == nullptr) continue;
    std::string name = raw_name;
    zip_uint8_t opsys = ZIP_OPSYS_DEFAULT;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes);
    // Unix mode bits sit in the upper 16 bits: 0x81A40000 gives octal 0100644, a regular file with
    // permissions 0644. Entries not marked as Unix get 0, so only a trailing "/" identifies their
    // directories.
    mode_t unix_mode = opsys == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
    if (name.ends_with("/") || S_ISDIR(unix_mode)) continue;

    std::string dest = golang::JoinPath(target_dir, name);
    // The test is made on the joined path, after ".." has been resolved: below /tmp/api, "../x"
    // becomes /tmp/x and is refused. A name that resolves to the directory itself, such as ".", is
    // refused as well.
    if (dest == golang::CleanPath(target_dir) || !util::IsWithin(target_dir, dest)) {
      return Error(
          util::Sprintf("zip entry %q leads outside the target directory %q", name, target_dir));
    }
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(dest).parent_path(), error);
    if (error) {
      return Error(util::Sprintf("mkdir %s: %s", std::filesystem::path(dest).parent_path().string(),
                                 util::ErrnoText(error.value())));
    }
    mode_t mode = unix_mode & 0777;
    if (mode == 0) mode = 0666;
    outcome = ExtractEntry(zip, index, dest, mode);
  }
  return outcome;
}

}  // namespace vtr::apispec
