/*
 * Reads sizes as digits followed by an optional unit, and writes them back in binary units.
 */
#include "util/byte_size.h"

#include <cctype>
#include <limits>

#include "util/format.h"

namespace vtr::util {

Result<size_t> ParseByteSize(std::string_view text) {
  auto refuse = [&text] {
    return Error(Sprintf("expected a size such as 64MiB, 512KiB or 1000, got %q", text));
  };
  size_t i = 0;
  size_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    size_t digit = static_cast<size_t>(text[i] - '0');
    // Tested before multiplying, since size_t would wrap silently: value * 10 + digit fits exactly
    // when this bound holds.
    if (value > (std::numeric_limits<size_t>::max() - digit) / 10) return refuse();
    value = value * 10 + digit;
  }
  if (i == 0) return refuse();
  std::string unit;
  for (char c : text.substr(i)) unit.push_back(static_cast<char>(std::tolower(c)));
  int shift = 0;
  if (unit.empty() || unit == "b") {
    shift = 0;
  } else if (unit == "k" || unit == "kb" || unit == "kib") {
    shift = 10;
  } else if (unit == "m" || unit == "mb" || unit == "mib") {
    shift = 20;
  } else if (unit == "g" || unit == "gb" || unit == "gib") {
    shift = 30;
  } else {
    return refuse();
  }
  // A shift would drop the high bits without a sign, so the number must fit in what the unit
  // leaves.
  if (shift > 0 && value > (std::numeric_limits<size_t>::max() >> shift)) return refuse();
  return value << shift;
}

std::string FormatByteSize(size_t bytes) {
  static constexpr const char* kUnits[] = {"GiB", "MiB", "KiB"};
  for (int i = 0; i < 3; ++i) {
    size_t unit = size_t{1} << (30 - 10 * i);
    // 1572864 is no multiple of 1 MiB, so it falls through to 1536 KiB. The first test keeps 0,
    // which every unit divides, as "0 bytes".
    if (bytes >= unit && bytes % unit == 0) return Sprintf("%d %s", bytes / unit, kUnits[i]);
  }
  return Sprintf("%d bytes", bytes);
}

}  // namespace vtr::util
