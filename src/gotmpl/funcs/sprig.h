// The general template function library: the functions of the Sprig
// library (release 3.2.3) by name, signature and behaviour, so templates
// written for Go's html/template with Sprig render the same bytes here.
//
//   auto t = gotmpl::Template::Parse("body", text, &gotmpl::funcs::SprigFuncs());
//
// The table is built once, on first use, and is read-only afterwards; it is
// safe to use from any thread. Functions that are not provided are listed,
// with the reason, at the top of sprig.cc.
#ifndef VTR_GOTMPL_FUNCS_SPRIG_H_
#define VTR_GOTMPL_FUNCS_SPRIG_H_

#include "gotmpl/function.h"

namespace vtr::gotmpl::funcs {

// Every function of the library.
const FuncMap& SprigFuncs();

}  // namespace vtr::gotmpl::funcs

#endif  // VTR_GOTMPL_FUNCS_SPRIG_H_
