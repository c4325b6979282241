// Go's UTF-8 rules (golang/utf8.h) under the names callers use.
#ifndef VTR_UTIL_UTF8_H_
#define VTR_UTIL_UTF8_H_

#include "golang/utf8.h"

namespace vtr::util {

using golang::DecodeRune;
using golang::EncodeRune;
using golang::IsPrintRune;
using golang::kRuneError;
using golang::RuneCount;
using golang::RuneLength;
using golang::TruncateRunes;
using golang::ValidUtf8;

}  // namespace vtr::util

#endif  // VTR_UTIL_UTF8_H_
