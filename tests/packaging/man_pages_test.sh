#!/bin/sh
# The man pages the build made from the programs' help read cleanly with
# man -l, and hold every description the programs' --help prints: each
# flag's, and for vtr-suite each subcommand's and each of their options',
# down to the subcommands of store.
. "$(dirname "$0")/lib.sh"
need man
man_dir=$BUILD_DIR/packaging/man

# The descriptions of a --help text: what stands right of the entries of
# CLI11 and of the server's own usage, a wrapped one joined.
descriptions() {
  awk '
    /^  [^ ].*[^ ]  +[^ ]/ { sub(/^  [^ ].*[^ ]  +/, ""); print; next }
    /^                    +[^ ]/ { sub(/^ +/, ""); print }
  '
}

# The subcommands a --help text lists.
subcommands() {
  awk '/^Subcommands:$/ { on = 1; next } on && /^  [a-z]/ { print $1; next } on && !/^ / { on = 0 }'
}

# check_help TEXT PROGRAM [WORDS...]: the page TEXT holds the descriptions
# of the help of PROGRAM WORDS, the heading of that subcommand, and the same
# of every subcommand below; what lacks is added to $scratch/missing.
check_help() {
  page_text=$1
  shift
  title=$(basename "$1")
  [ $# -eq 1 ] || title="$title $(shift; echo "$*")"
  "$@" --help > "$scratch/help" || { fail "$title --help failed"; return; }
  if [ $# -gt 1 ] && ! grep -qxF -- " $title" "$page_text"; then
    echo "$title: no heading" >> "$scratch/missing"
  fi
  descriptions < "$scratch/help" | while IFS= read -r line; do
    squeezed=$(printf '%s' "$line" | tr -s ' ')
    grep -qF -- "$squeezed" "$page_text" || echo "$title: '$squeezed'"
  done >> "$scratch/missing"
  for sub in $(subcommands < "$scratch/help"); do
    check_help "$page_text" "$@" "$sub"
  done
}

for program in vtr-store-git vtr-suite; do
  page=$man_dir/$program.1.gz
  if [ ! -f "$page" ]; then
    fail "$page is missing: the build makes it with help2man (scripts/install-deps --package)"
    continue
  fi
  MANWIDTH=80 man --warnings -l "$page" > "$scratch/page80" 2> "$scratch/warnings" ||
    fail "man -l $page failed"
  [ ! -s "$scratch/warnings" ] || fail "man --warnings -l $page: $(cat "$scratch/warnings")"
  # One line per paragraph, blanks squeezed: descriptions are found whole.
  LC_ALL=C MANWIDTH=2000 man -l "$page" 2> /dev/null | tr -s ' ' > "$scratch/text"
  expect_contains "$program(1) NAME" "$scratch/text" "$program - "
  expect_contains "$program(1) version" "$scratch/text" "$("$BUILD_DIR/$program" --version)"
  : > "$scratch/missing"
  check_help "$scratch/text" "$BUILD_DIR/$program"
  [ ! -s "$scratch/missing" ] || fail "$program(1) lacks what --help says:
$(cat "$scratch/missing")"
done
finish
