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

#include "golang/clock.h"
#include "gotmpl/function.h"

namespace vtr::gotmpl::funcs {

// Every function of the library. Those that read the current time read the
// system clock.
const FuncMap& SprigFuncs();

// Adds to *m the functions of the library that read the current time (now;
// date, dateInZone, htmlDate and their relatives given a value that is not a
// time; ago; durationRound of a time; the certificate generators' validity),
// reading it from `clock`. A map made over SprigFuncs() with these added
// renders as of the clock's time:
//
//   golang::FixedClock clock(golang::Time::Unix(1900000000));
//   FuncMap pinned(&SprigFuncs());
//   AddClockFuncs(&pinned, clock);
//
// REQUIRES: `clock` outlives *m.
void AddClockFuncs(FuncMap* m, const golang::Clock& clock);

}  // namespace vtr::gotmpl::funcs

#endif  // VTR_GOTMPL_FUNCS_SPRIG_H_
