#!/bin/sh
# docs/deploy.md shows the files the package and the container recipe are
# made of as they are: each block after a line ending in `NAME`: is that
# file, and every file named here is shown.
. "$(dirname "$0")/lib.sh"
doc=$SOURCE_DIR/docs/deploy.md

# Writes each block that follows a line ending in `NAME`: to $scratch/NAME
# (slashes as _), and lists the names.
awk -v dir="$scratch" '
  /^```/ {
    if (out != "") { close(out); out = ""; in_block = 0; next }
    if (in_block) { in_block = 0; next }
    in_block = 1
    if (match(last, /`[^`]+`:$/)) {
      name = substr(last, RSTART + 1, RLENGTH - 3)
      print name
      gsub("/", "_", name)
      out = dir "/" name
      printf "" > out
    }
    next
  }
  out != "" { print >> out; next }
  in_block { next }
  NF { last = $0 }
' "$doc" > "$scratch/shown"

# The name a block is shown under, and the source file it must equal.
while read -r name file; do
  grep -qxF -- "$name" "$scratch/shown" || { fail "docs/deploy.md does not show $name"; continue; }
  block=$scratch/$(echo "$name" | tr / _)
  diff -u "$SOURCE_DIR/$file" "$block" > "$scratch/diff" ||
    fail "docs/deploy.md shows $name other than $file is:
$(cat "$scratch/diff")"
done << 'TABLE'
/etc/default/vtr-store-git packaging/systemd/vtr-store-git.default
packaging/container/Dockerfile packaging/container/Dockerfile
packaging/container/sidecar.yaml packaging/container/sidecar.yaml
TABLE
finish
