/*
 * Builds an archive in a memory buffer and reads the buffer back as a string. The archive is
 * written out only by zip_close, so the entry contents, which are passed by pointer and not
 * copied, must stay alive until then.
 */
#include "httpserver/zip_writer.h"

#include <sys/stat.h>
#include <zip.h>

#include <stdexcept>

namespace vtr::testing_support {

std::string MakeZip(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) throw std::runtime_error("zip buffer");
  // zip_close drops the archive's reference to the buffer; this extra one keeps it readable
  // afterwards, and zip_source_free gives it back.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip open");
  for (const auto& entry : entries) {
    zip_int64_t index;
    if (entry.name.ends_with("/")) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
      if (index >= 0) {
        zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX,
                                         (S_IFDIR | 0755u) << 16);
      }
    } else {
      zip_source_t* data =
          zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
      // With ZIP_FL_OVERWRITE a repeated file name replaces the earlier entry instead of failing.
      index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (index >= 0) {
        // The Unix mode sits in the upper 16 bits: 0644 becomes 0100644 with the file type, or
        // 0x81A4, stored as 0x81A40000.
        zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX,
                                         (S_IFREG | entry.mode) << 16);
      }
    }
    if (index < 0) throw std::runtime_error("zip add " + entry.name);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip close");
  std::string bytes;
  if (zip_source_open(buffer) == 0) {
    zip_source_seek(buffer, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(buffer);
    zip_source_seek(buffer, 0, SEEK_SET);
    bytes.resize(static_cast<size_t>(size));
    zip_source_read(buffer, bytes.data(), bytes.size());
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  return bytes;
}

}  // namespace vtr::testing_support
