#!/bin/sh
# cmake --install into a scratch prefix: the programs, man pages and user
# references land there and run without the build tree (make demo's round
# trip, with the installed programs); the service component installs the
# unit naming that prefix's server, and the environment file it reads.
. "$(dirname "$0")/lib.sh"
prefix=$scratch/prefix
doc=$prefix/share/doc/vtr-store-git

cmake --install "$BUILD_DIR" --prefix "$prefix" > "$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "cmake --install failed"; finish; }
for file in bin/vtr-store-git bin/vtr-suite \
    share/man/man1/vtr-store-git.1.gz share/man/man1/vtr-suite.1.gz \
    share/doc/vtr-store-git/README.md share/doc/vtr-store-git/deploy.md \
    share/doc/vtr-store-git/suite-format.md share/doc/vtr-store-git/expressions.md \
    share/doc/vtr-store-git/copyright share/doc/vtr-store-git/examples/petstore.yaml; do
  [ -f "$prefix/$file" ] || fail "cmake --install: no $file"
done
[ ! -e "$prefix/lib/systemd" ] || fail "a plain install must leave the service out"
for program in vtr-store-git vtr-suite; do
  expect_equal "installed $program --version" "$("$prefix/bin/$program" --version)" \
    "$("$BUILD_DIR/$program" --version)"
done
# The suite schema is compiled in: the installed vtr-suite prints it from
# anywhere, and it is the one the installed examples name.
(cd "$scratch" && "$prefix/bin/vtr-suite" schema > "$scratch/schema.json") ||
  fail "installed vtr-suite schema failed"
cmp -s "$scratch/schema.json" "$doc/examples/suite.schema.json" ||
  fail "installed vtr-suite schema differs from the installed examples/suite.schema.json"

# The service by hand, staged below DESTDIR as a packager would.
DESTDIR=$scratch/stage cmake --install "$BUILD_DIR" --prefix "$prefix" --component service \
  > "$scratch/service.log" 2>&1 || { cat "$scratch/service.log" >&2; fail "installing the service failed"; }
unit=$scratch/stage$prefix/lib/systemd/system/vtr-store-git.service
if [ -f "$unit" ]; then
  expect_contains "unit ExecStart" "$unit" \
    "ExecStart=$prefix/bin/vtr-store-git --host \${VTR_HOST} --port \${VTR_PORT} \$VTR_OPTIONS"
else
  fail "the service component installed no $unit"
fi
[ -f "$scratch/stage/etc/default/vtr-store-git" ] ||
  fail "the service component installed no /etc/default/vtr-store-git"

# make demo's round trip, every program call made by the installed ones.
if BIN_DIR=$prefix/bin TMPDIR=$scratch "$SOURCE_DIR/scripts/demo" > "$scratch/demo.log" 2>&1; then
  expect_contains "demo: the server's banner" "$scratch/demo.log" "vtr-store-git@"
  expect_contains "demo: list" "$scratch/demo.log" "$(printf 'petstore\t4 cases')"
  expect_contains "demo: the pushed commit" "$scratch/demo.log" "auto commit by vetrace"
  expect_contains "demo: pull" "$scratch/demo.log" "pulled/upload.yaml"
else
  cat "$scratch/demo.log" >&2
  fail "scripts/demo with the installed programs failed"
fi
finish
