#!/usr/bin/env bash
# Builds the Debian and RPM packages from the build tree, checks what they install, that lintian
# finds no error or warning in the Debian package, that the programs are static (they run on any
# Linux of their architecture whatever its C library) and built for the package's architecture,
# that the unpacked programs run, and that the RPM package installs into a private rpm database,
# runs there and is erased again. A cross build's programs run through the emulator
# (tests/support/built_program.sh).
#   package_test.sh CPACK BUILD_DIR NAME VERSION DEB_ARCH RPM_ARCH
set -euo pipefail
cpack=$1 build=$2 name=$3 version=$4 arch=$5 rpm_arch=$6
# shellcheck source=tests/support/built_program.sh
. "$(dirname "$0")/../support/built_program.sh"
case "$arch" in
  amd64) machine="Advanced Micro Devices X86-64" ;;
  arm64) machine="AArch64" ;;
  *) echo "package_test.sh: no ELF machine known for $arch" >&2; exit 2 ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A package names its maintainer; the build tree leaves it to the packager.
if "$cpack" --config "$build/CPackConfig.cmake" -B "$work/none" -G DEB -D CPACK_PACKAGE_CONTACT= \
  >"$work/none.log" 2>&1; then
  fail "cpack made a package without a maintainer"
fi
grep -q 'A package needs its maintainer as "Name <address>"' "$work/none.log" ||
  fail "no clear error without a maintainer: $(cat "$work/none.log")"

maintainer="Package Test <package-test@example.org>"
if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" \
  -D CPACK_PACKAGE_CONTACT="$maintainer" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  fail "cpack did not build the packages"
fi
deb=$work/out/${name}_${version}_${arch}.deb
rpm_file=$(ls "$work/out/$name-$version-"*".$rpm_arch.rpm" 2>/dev/null | head -n 1)
[ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$work/out")"
[ -n "$rpm_file" ] || fail "no RPM package; cpack made: $(ls "$work/out")"

# Exactly these files, with these modes and owners: no test program, benchmark or build file.
cat >"$work/expected" <<LIST
-rw-r--r-- root/root ./usr/share/doc/$name/README.md
-rw-r--r-- root/root ./usr/share/doc/$name/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/$name/copyright
-rw-r--r-- root/root ./usr/share/doc/$name/examples/vexmoors_agent_plugin_cfg.json
-rw-r--r-- root/root ./usr/share/lintian/overrides/$name
-rw-r--r-- root/root ./usr/share/man/man8/$name.8.gz
-rwxr-xr-x root/root ./usr/bin/$name
-rwxr-xr-x root/root ./usr/libexec/$name/agent-peer
LIST
sort -o "$work/expected" "$work/expected"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | sort >"$work/files"
diff -u "$work/expected" "$work/files" || fail "the Debian package's file list differs"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$name" ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Maintainer)" = "$maintainer" ] || fail "Maintainer is '$(field Maintainer)'"

# lintian: no error and no warning; the info tags left are explained in the README.
lintian --info --pedantic --no-tag-display-limit "$deb" >"$work/lintian" 2>&1 || true
if grep -E '^[EW]: ' "$work/lintian"; then
  fail "lintian found errors or warnings in $(basename "$deb")"
fi

root=$work/root
dpkg-deb -x "$deb" "$root"
daemon=$root/usr/bin/$name
peer=$root/usr/libexec/$name/agent-peer

# Static position-independent programs: no shared library, no program interpreter; stripped of
# debug information and of the compiler's comment section.
for program in "$daemon" "$peer"; do
  base=$(basename "$program")
  readelf -d "$program" | grep -q '(NEEDED)' && fail "$base needs shared libraries"
  readelf -l "$program" | grep -q 'INTERP' && fail "$base has a program interpreter"
  readelf -h "$program" | grep -q 'DYN (' || fail "$base is not position-independent"
  readelf -S "$program" | grep -qE '\.debug_info|\.comment' && fail "$base is not stripped"
  readelf -h "$program" | grep -qE "Machine: +$machine\$" || fail "$base is not built for $arch"
done

# The unpacked programs run where they were unpacked.
out=$(run_built "$daemon" --version) || fail "$name --version exited with $?"
[ "$out" = "$name version $version" ] || fail "$name --version printed '$out'"
run_built "$peer" --help >"$work/peer.out" 2>&1 || fail "agent-peer --help exited with $?"
grep -q '^usage:' "$work/peer.out" || fail "agent-peer --help printed $(cat "$work/peer.out")"
man -l "$root/usr/share/man/man8/$name.8.gz" >/dev/null 2>&1 ||
  zcat "$root/usr/share/man/man8/$name.8.gz" | grep -q '^\.SH EXIT STATUS' ||
  fail "the manual page has no EXIT STATUS section"

# The RPM package: the same files, installed into a private database and root (Debian's rpm keeps
# its database under $HOME, so a test HOME isolates it), run there, erased.
rpm_root=$work/rpm-root
export HOME=$work/home
mkdir -p "$HOME" "$rpm_root"
rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm_file" 2>/dev/null | awk '$1 !~ /^d/ {print $2}' |
  sort >"$work/rpm-files"
# The changelog is in the RPM header there, and lintian's overrides are Debian's alone.
sed -E 's/^[^ ]+ [^ ]+ \.//' "$work/expected" | grep -vE '/changelog.gz$|/lintian/' |
  sort >"$work/rpm-expected"
diff -u "$work/rpm-expected" "$work/rpm-files" || fail "the RPM package's file list differs"
[ "$(rpm -qp --qf '%{LICENSE}' "$rpm_file" 2>/dev/null)" = "Proprietary" ] || fail "RPM license"
[ "$(rpm -qp --qf '%{ARCH}' "$rpm_file" 2>/dev/null)" = "$rpm_arch" ] || fail "RPM arch"
rpm -qp --changelog "$rpm_file" 2>/dev/null | grep -q "$maintainer" || fail "RPM changelog"
rpm --root "$rpm_root" --initdb
# --ignorearch: a cross build's package goes into this machine's private root all the same.
rpm --root "$rpm_root" -i --force-debian --nodeps --ignorearch "$rpm_file" || fail "rpm -i failed"
rpm --root "$rpm_root" -q "$name" >/dev/null || fail "rpm does not know the installed package"
out=$(run_built "$rpm_root/usr/bin/$name" --version) || fail "installed $name --version exited with $?"
[ "$out" = "$name version $version" ] || fail "installed $name --version printed '$out'"
rpm --root "$rpm_root" -e "$name" || fail "rpm -e failed"
[ ! -e "$rpm_root/usr/bin/$name" ] || fail "rpm -e left the program behind"

echo "packages $(basename "$deb") and $(basename "$rpm_file"): files, lintian, static programs, rpm install as expected"
