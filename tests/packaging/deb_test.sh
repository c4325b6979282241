#!/bin/sh
# The Debian package made from this tree's programs: its control fields and
# files, what lintian says (no errors), the unpacked programs running, and
# the unit as systemd reads it (systemd-analyze verify, and its exposure
# from systemd-analyze security).
# Arguments: SOURCE_DIR BUILD_DIR SANITIZE (the sanitizers the tree has)
# STATIC_DEPS (ON when gRPC, protobuf, RE2 and Abseil are linked in).
. "$(dirname "$0")/lib.sh"
static_deps=${4:-OFF}
if [ -n "${3:-}" ]; then
  echo "skipped: a sanitizer build ($3) is not what gets packaged"
  exit 77
fi
need cpack dpkg-deb dpkg-shlibdeps lintian systemd-analyze man

out=$scratch/out
(cd "$BUILD_DIR" && cpack -G DEB -B "$out") > "$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed"; finish; }
set -- "$out"/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || { fail "cpack made no single .deb: $*"; finish; }
deb=$1

field() { dpkg-deb -f "$deb" "$1"; }
version=$(cat "$BUILD_DIR/packaging/debian/version")
expect_equal "Package" "$(field Package)" vtr-store-git
expect_equal "Version" "$(field Version)" "$version"
expect_equal "Architecture" "$(field Architecture)" "$(dpkg --print-architecture)"
expect_equal "file name" "$(basename "$deb")" "vtr-store-git_${version}_$(dpkg --print-architecture).deb"
expect_equal "Section" "$(field Section)" net
depends=$(field Depends)
# git and adduser, and what dpkg-shlibdeps found the programs linking:
# libraries linked in from their archives are no dependency.
linked="libgrpc++1.51 libprotobuf32 libre2-9 libabsl20220623 libc-ares2"
if [ "$static_deps" = ON ]; then
  shared="" absent=$linked
else
  shared=$linked absent=""
fi
has_dependency() {
  case ", $depends," in
    *", $1,"* | *", $1 ("*) return 0 ;;
  esac
  return 1
}
for dependency in git adduser libc6 libcurl4 libssl3 libyaml-0-2 $shared; do
  has_dependency "$dependency" || fail "Depends lacks $dependency: $depends"
done
for dependency in $absent; do
  ! has_dependency "$dependency" || fail "Depends has $dependency, which is linked in: $depends"
done
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Description | wc -l)" -gt 2 ] || fail "Description has no long text"

dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' > "$scratch/files"
for file in ./usr/bin/vtr-store-git ./usr/bin/vtr-suite \
    ./usr/share/man/man1/vtr-store-git.1.gz ./usr/share/man/man1/vtr-suite.1.gz \
    ./usr/lib/systemd/system/vtr-store-git.service ./etc/default/vtr-store-git \
    ./usr/share/doc/vtr-store-git/copyright ./usr/share/doc/vtr-store-git/changelog.Debian.gz \
    ./usr/share/doc/vtr-store-git/README.md ./usr/share/doc/vtr-store-git/deploy.md \
    ./usr/share/lintian/overrides/vtr-store-git; do
  grep -q " $file\$" "$scratch/files" || fail "the package lacks $file"
done
# Nothing else: the directories on the way, the files above, the
# documentation and man pages.
while read -r mode owner path; do
  case "$path" in
    ./ | ./etc/ | ./etc/default/ | ./etc/default/vtr-store-git | ./usr/ | ./usr/bin/ | \
    ./usr/bin/vtr-store-git | ./usr/bin/vtr-suite | ./usr/lib/ | ./usr/lib/systemd/ | \
    ./usr/lib/systemd/system/ | ./usr/lib/systemd/system/vtr-store-git.service | ./usr/share/ | \
    ./usr/share/doc/ | ./usr/share/doc/vtr-store-git/* | ./usr/share/man/ | ./usr/share/man/man1/ | \
    ./usr/share/man/man1/vtr-store-git.1.gz | ./usr/share/man/man1/vtr-suite.1.gz | \
    ./usr/share/lintian/ | ./usr/share/lintian/overrides/ | ./usr/share/lintian/overrides/vtr-store-git) ;;
    *) fail "$path ($mode $owner) is not a file of this package" ;;
  esac
done < "$scratch/files"
awk '$2 != "root/root"' "$scratch/files" > "$scratch/owners"
[ ! -s "$scratch/owners" ] || fail "files not owned by root: $(cat "$scratch/owners")"

mkdir "$scratch/control"
dpkg-deb -e "$deb" "$scratch/control"
expect_equal "conffiles" "$(cat "$scratch/control/conffiles")" /etc/default/vtr-store-git
for script in postinst prerm postrm; do
  [ -x "$scratch/control/$script" ] || fail "$script is missing or not executable"
  sh -n "$scratch/control/$script" || fail "$script: syntax error"
done

lintian --fail-on error --display-info "$deb" > "$scratch/lintian" 2>&1 ||
  fail "lintian reports errors:
$(cat "$scratch/lintian")"
echo "lintian:"
cat "$scratch/lintian"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for program in vtr-store-git vtr-suite; do
  expect_equal "unpacked $program --version" "$("$root/usr/bin/$program" --version)" \
    "$("$BUILD_DIR/$program" --version)"
  "$root/usr/bin/$program" --help > "$scratch/help" 2>&1 || fail "unpacked $program --help failed"
  expect_contains "unpacked $program --help" "$scratch/help" "Usage:"
done
zcat "$root/usr/share/doc/vtr-store-git/changelog.Debian.gz" > "$scratch/changelog"
expect_contains "changelog" "$scratch/changelog" "vtr-store-git ($version)"
build_version=$("$BUILD_DIR/vtr-store-git" --version | sed 's/.* version //')
expect_contains "changelog" "$scratch/changelog" "Built from $build_version:"

# The service as the package ships it.
unit=$root/usr/lib/systemd/system/vtr-store-git.service
for line in "User=vtr-store-git" "ExecStart=/usr/bin/vtr-store-git --host \${VTR_HOST} --port \${VTR_PORT} \$VTR_OPTIONS" \
    "EnvironmentFile=-/etc/default/vtr-store-git" "KillSignal=SIGTERM" \
    "StateDirectoryMode=0700" "Environment=TMPDIR=%S/vtr-store-git/copies" \
    "NoNewPrivileges=yes" "ProtectSystem=strict" "ProtectHome=yes" "PrivateTmp=yes" \
    "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6" "SystemCallFilter=@system-service"; do
  grep -qxF -- "$line" "$unit" || fail "the unit lacks the line $line"
done
expect_contains "unit's state directories" "$unit" "StateDirectory=vtr-store-git vtr-store-git/copies"
grep -qx "VTR_HOST=127.0.0.1" "$root/etc/default/vtr-store-git" ||
  fail "/etc/default/vtr-store-git does not bind 127.0.0.1"

# systemd-analyze checks that ExecStart can run: the copy names the
# unpacked server. Documentation=man:... is looked up in the unpacked pages.
mkdir "$scratch/units"
sed "s|=/usr/bin/|=$root/usr/bin/|" "$unit" > "$scratch/units/vtr-store-git.service"
MANPATH=$root/usr/share/man systemd-analyze verify "$scratch/units/vtr-store-git.service" \
  > "$scratch/verify" 2>&1 || fail "systemd-analyze verify: $(cat "$scratch/verify")"
[ ! -s "$scratch/verify" ] || fail "systemd-analyze verify: $(cat "$scratch/verify")"
# Exposure 0 (locked down) to 10 (none): the hardening keeps it below 3.
systemd-analyze security --offline=true --threshold=30 "$scratch/units/vtr-store-git.service" \
  > "$scratch/security" 2>&1 || fail "systemd-analyze security: $(tail -3 "$scratch/security")"
grep "Overall exposure" "$scratch/security" || true
finish
