#!/usr/bin/env bash
# Builds the Debian package from the build tree, unpacks it into a temporary directory and checks
# what it installs, that Depends covers every shared library its programs link, and that the
# unpacked programs run.
#   package_test.sh CPACK BUILD_DIR NAME VERSION
set -euo pipefail
cpack=$1 build=$2 name=$3 version=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  fail "cpack did not build the package"
fi
arch=$(dpkg --print-architecture)
deb=$work/out/${name}_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$work/out")"

# Exactly these files, with these modes and owners: no test program, benchmark or build file.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | sort >"$work/files"
cat >"$work/expected" <<LIST
-rw-r--r-- root/root ./usr/share/doc/$name/README.md
-rw-r--r-- root/root ./usr/share/doc/$name/examples/vexmoors_agent_plugin_cfg.json
-rwxr-xr-x root/root ./usr/bin/$name
-rwxr-xr-x root/root ./usr/libexec/$name/agent-peer
LIST
sort -o "$work/expected" "$work/expected"
diff -u "$work/expected" "$work/files" || fail "the package's file list differs"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$name" ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"

root=$work/root
dpkg-deb -x "$deb" "$root"
daemon=$root/usr/bin/$name
peer=$root/usr/libexec/$name/agent-peer

# Every library a program needs is a file of a package that Depends names.
depends=$(field Depends)
[ -n "$depends" ] || fail "Depends is empty"
packages=$(echo "$depends" | tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/:.*//; s/[[:space:]]//g' | grep .)
for program in "$daemon" "$peer"; do
  for soname in $(readelf -d "$program" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p'); do
    found=""
    for p in $packages; do
      if dpkg -L "$p" 2>/dev/null | grep "/$soname\$" >/dev/null; then found=$p; break; fi
    done
    [ -n "$found" ] || fail "$(basename "$program") needs $soname, which no package of Depends ($depends) holds"
  done
  if readelf -S "$program" | grep '\.debug_info' >/dev/null; then
    fail "$(basename "$program") is not stripped"
  fi
done

# The unpacked programs run where they were unpacked.
out=$("$daemon" --version) || fail "$name --version exited with $?"
[ "$out" = "$name version $version" ] || fail "$name --version printed '$out'"
status=0
"$peer" >"$work/peer.out" 2>&1 || status=$?
[ "$status" -eq 2 ] && grep -q '^usage:' "$work/peer.out" || fail "agent-peer without arguments: status $status, $(cat "$work/peer.out")"

echo "package $(basename "$deb"): files, Depends ($depends) and programs as expected"
