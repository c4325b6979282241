// Go's strconv (golang/strconv.h) under the names the template engine uses.
#ifndef VTR_GOTMPL_STRCONV_H_
#define VTR_GOTMPL_STRCONV_H_

#include "golang/strconv.h"

namespace vtr::gotmpl {

using golang::CanBackquote;
using golang::FormatFloat;
using golang::IsPrint;
using golang::ParseFloat;
using golang::ParseInt;
using golang::ParseUint;
using golang::Quote;
using golang::QuoteRune;
using golang::Unquote;
using golang::UnquoteChar;

}  // namespace vtr::gotmpl

#endif  // VTR_GOTMPL_STRCONV_H_
