#!/bin/sh
# Runs the template and expression reference tables with the system clock
# set years ahead and to a leap day: what they expect must follow from the
# instants the tables pin, never from today's date.
#
#   on_other_dates.sh VTR_SUITE TEST_PROGRAM...
#
# vtr-suite first shows that the fake clock reaches the date functions.
set -eu
if ! command -v faketime >/dev/null 2>&1; then
  echo "faketime is missing: scripts/install-deps --test installs it"
  exit 77
fi
suite=$1
shift
# faketime is preloaded before the AddressSanitizer runtime of a sanitizer
# build, which is harmless here but refused unless told otherwise.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
for when in '2031-06-01 12:00:00' '2028-02-29 23:59:59'; do
  day=${when% *}
  # The probe's clock stands still (-f: the instant itself), so a slow
  # start cannot carry it past midnight; the tables run on a clock that
  # starts there and goes on.
  seen=$(faketime -f "$when" "$suite" render '{{now | date "2006-01-02"}}')
  if [ "$seen" != "$day" ]; then
    echo "faketime '$when': the date functions read $seen, not $day"
    exit 1
  fi
  for program in "$@"; do
    if ! faketime "$when" "$program" --gtest_filter='Reference/*:ExprTable.*' --gtest_brief=1; then
      echo "$(basename "$program") fails with the clock at $when"
      exit 1
    fi
  done
done
