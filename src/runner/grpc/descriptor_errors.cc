/*
 * Gathers the errors a descriptor pool reports while it builds files and joins them into one text,
 * with a mutex around each access to the shared lines.
 */
#include "runner/grpc/descriptor_errors.h"

#include "util/format.h"

namespace vtr::runner::grpc {

void DescriptorErrors::AddError(const std::string& filename, const std::string& /*element_name*/,
                                const google::protobuf::Message* /*descriptor*/,
                                ErrorLocation /*location*/, const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(util::Sprintf("%s: %s", filename, message));
}

std::string DescriptorErrors::Text(const std::string& file) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Keeps the caller's error from being empty when a build failed without a report.
  if (lines_.empty()) return util::Sprintf("%s: file could not be built", file);
  std::string out;
  for (const auto& line : lines_) {
    // Newlines go between lines only, so the text ends without one.
    if (!out.empty()) out += "\n";
    out += line;
  }
  return out;
}

bool DescriptorErrors::empty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_.empty();
}

}  // namespace vtr::runner::grpc
