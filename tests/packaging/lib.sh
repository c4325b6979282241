# Sourced by the packaging tests: SOURCE_DIR and BUILD_DIR from the
# arguments, a scratch directory removed at exit, and helpers that fail the
# test with a message.
set -eu
SOURCE_DIR=$1
BUILD_DIR=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vtr-packaging-XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Ends the test when a needed program is missing.
need() {
  for program in "$@"; do
    command -v "$program" > /dev/null 2>&1 ||
      { echo "FAIL: $program is missing: run scripts/install-deps --test" >&2; exit 1; }
  done
}

# expect_equal WHAT ACTUAL EXPECTED
expect_equal() {
  [ "$2" = "$3" ] || fail "$1: got '$2', want '$3'"
}

# expect_contains WHAT FILE TEXT: FILE holds the fixed TEXT.
expect_contains() {
  grep -qF -- "$3" "$2" || fail "$1: '$3' not in $2"
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}
