#!/usr/bin/env bash
# Builds the four packages from the build tree (the programs' Debian and RPM packages and their
# debug packages) and checks what a reviewer checks: the files, modes and fields of each; lintian
# and rpmlint find no error or warning beyond the named overrides; the programs are static,
# stripped, built for the package's architecture, keep their function names in .gnu_debugdata and
# have their debug files in the debug packages under their build ids; the copyright file names
# every library the build says went in; a second build of the same tree gives the same bytes; and
# every package installs into a clean root and database without forcing dependencies, runs there
# and is removed again. A cross build's programs run through the emulator
# (tests/support/built_program.sh), and its packages go into this machine's roots all the same.
#   package_test.sh CPACK BUILD_DIR SOURCE_DIR NAME VERSION COMPILE_EPOCH DEB_ARCH RPM_ARCH
set -euo pipefail
cpack=$1 build=$2 source=$3 name=$4 version=$5 epoch=$6 arch=$7 rpm_arch=$8
# shellcheck source=tests/support/built_program.sh
. "$(dirname "$0")/../support/built_program.sh"
case "$arch" in
  amd64) machine="Advanced Micro Devices X86-64" ;;
  arm64) machine="AArch64" ;;
  *) echo "package_test.sh: no ELF machine known for $arch" >&2; exit 2 ;;
esac
# A package of another architecture than this machine's: dpkg and rpm are told to install it,
# and the target's binutils read its programs (the machine's know only its own processor).
dpkg_foreign=() rpm_foreign=() binutils=""
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  dpkg_foreign=(--force-architecture) rpm_foreign=(--ignorearch)
  binutils=$(dpkg-architecture -qDEB_HOST_GNU_TYPE -a"$arch" 2>/dev/null)-
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# cpack's and rpm's times come from the build, whatever the caller's environment says.
unset SOURCE_DATE_EPOCH

# A package names its maintainer; the build tree leaves it to the packager.
if "$cpack" --config "$build/CPackConfig.cmake" -B "$work/none" -G DEB -D CPACK_PACKAGE_CONTACT= \
  >"$work/none.log" 2>&1; then
  fail "cpack made a package without a maintainer"
fi
grep -q 'A package needs its maintainer as "Name <address>"' "$work/none.log" ||
  fail "no clear error without a maintainer: $(cat "$work/none.log")"

maintainer="Package Test <package-test@example.org>"
pack() {  # pack DIR: the four packages into DIR
  local config
  for config in CPackConfig.cmake CPackDebugConfig.cmake; do
    if ! "$cpack" --config "$build/$config" -B "$1" -D CPACK_PACKAGE_CONTACT="$maintainer" \
      >"$1.log" 2>&1; then
      cat "$1.log"
      fail "cpack did not build the packages ($config)"
    fi
  done
}
pack "$work/out"
deb=$work/out/${name}_${version}_${arch}.deb
dbgsym=$work/out/${name}-dbgsym_${version}_${arch}.deb
rpm_file=$(ls "$work"/out/"$name-$version"-*."$rpm_arch".rpm 2>/dev/null | head -n 1)
debuginfo=$(ls "$work"/out/"$name-debuginfo-$version"-*."$rpm_arch".rpm 2>/dev/null | head -n 1)
for f in "$deb" "$dbgsym"; do [ -f "$f" ] || fail "no $f; cpack made: $(ls "$work/out")"; done
[ -n "$rpm_file" ] && [ -n "$debuginfo" ] || fail "no RPM packages; cpack made: $(ls "$work/out")"

# Built again, the same bytes: nothing of the time or place of packing goes in.
sleep 1
pack "$work/again"
for f in "$deb" "$dbgsym" "$rpm_file" "$debuginfo"; do
  cmp -s "$f" "$work/again/$(basename "$f")" || fail "$(basename "$f") differs when packed again"
done

root=$work/unpacked
dpkg-deb -x "$deb" "$root"
dir=usr/libexec/$name
daemon=$root/$dir/$name
peer=$root/$dir/agent-peer
build_id() { LC_ALL=C readelf -n "$1" | sed -n 's/^ *Build ID: *\([0-9a-f]*\)$/\1/p'; }
debug_path() { echo "usr/lib/debug/.build-id/${1:0:2}/${1:2}.debug"; }
# The daemon, the agent peer, and the frame resolver where the tree builds one.
programs=("$name" agent-peer)
[ -e "$build/release/frame-resolver" ] && programs+=(frame-resolver)
declare -A ids
for program in "${programs[@]}"; do
  ids[$program]=$(build_id "$root/$dir/$program")
  [ -n "${ids[$program]}" ] || fail "$program has no build id"
done
daemon_id=${ids[$name]}

# Exactly these files, with these modes and owners: no test program, benchmark or build file.
cat >"$work/expected" <<LIST
-rw-r--r-- root/root ./usr/share/doc/$name/README.md
-rw-r--r-- root/root ./usr/share/doc/$name/buildinfo
-rw-r--r-- root/root ./usr/share/doc/$name/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/$name/copyright
-rw-r--r-- root/root ./usr/share/doc/$name/examples/vexmoors_agent_plugin_cfg.json
-rw-r--r-- root/root ./usr/share/lintian/overrides/$name
-rw-r--r-- root/root ./usr/share/man/man8/$name.8.gz
LIST
cat >"$work/expected-dbgsym" <<LIST
-rw-r--r-- root/root ./usr/share/doc/$name-dbgsym/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/$name-dbgsym/copyright
-rw-r--r-- root/root ./usr/share/lintian/overrides/$name-dbgsym
LIST
for program in "${programs[@]}"; do
  echo "-rwxr-xr-x root/root ./$dir/$program" >>"$work/expected"
  echo "-rw-r--r-- root/root ./$(debug_path "${ids[$program]}")" >>"$work/expected-dbgsym"
done
deb_files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $1, $2, $6}' | sort; }
sort -o "$work/expected" "$work/expected"
sort -o "$work/expected-dbgsym" "$work/expected-dbgsym"
deb_files "$deb" >"$work/files"
diff -u "$work/expected" "$work/files" || fail "the Debian package's file list differs"
deb_files "$dbgsym" >"$work/files-dbgsym"
diff -u "$work/expected-dbgsym" "$work/files-dbgsym" || fail "the debug package's file list differs"

# The fields: no Depends for the static programs; the debug package belongs to this version.
field() { dpkg-deb -f "$1" "$2"; }
check_field() {  # check_field PACKAGE FIELD EXPECTED
  [ "$(field "$1" "$2")" = "$3" ] || fail "$(basename "$1"): $2 is '$(field "$1" "$2")', not '$3'"
}
for table in "$deb|Package|$name" "$deb|Version|$version" "$deb|Architecture|$arch" \
  "$deb|Maintainer|$maintainer" "$deb|Section|admin" "$deb|Depends|" \
  "$dbgsym|Package|$name-dbgsym" "$dbgsym|Version|$version" "$dbgsym|Section|debug" \
  "$dbgsym|Depends|$name (= $version)" "$dbgsym|Maintainer|$maintainer"; do
  IFS='|' read -r package key value <<<"$table"
  check_field "$package" "$key" "$value"
done

# lintian: no error and no warning in either package; the overrides name their reasons.
for package in "$deb" "$dbgsym"; do
  lintian --info --pedantic --tag-display-limit 0 "$package" >"$work/lintian" 2>&1 || true
  if grep -E '^[EW]: ' "$work/lintian"; then
    fail "lintian found errors or warnings in $(basename "$package")"
  fi
done

# Static position-independent programs: no shared library, no program interpreter; stripped of
# debug information, of the full symbol table and of the compiler's comment section, with the
# function names kept compressed in .gnu_debugdata and a link to the debug file.
for base in "${programs[@]}"; do
  program=$root/$dir/$base
  readelf -d "$program" | grep -q '(NEEDED)' && fail "$base needs shared libraries"
  readelf -l "$program" | grep -q 'INTERP' && fail "$base has a program interpreter"
  readelf -h "$program" | grep -q 'DYN (' || fail "$base is not position-independent"
  readelf -S "$program" | grep -qE '\.debug_info|\.symtab|\.comment' && fail "$base is not stripped"
  readelf -h "$program" | grep -qE "Machine: +$machine\$" || fail "$base is not built for $arch"
  readelf -S "$program" | grep -q '\.gnu_debuglink' || fail "$base links to no debug file"
  "${binutils}objcopy" --dump-section .gnu_debugdata="$work/$base.xz" "$program" "$work/$base.copy" ||
    fail "$base has no .gnu_debugdata"
  xz -dc "$work/$base.xz" >"$work/$base.symbols" || fail "$base's .gnu_debugdata is not xz"
  "${binutils}nm" --defined-only "$work/$base.symbols" >"$work/$base.functions"
  grep -qE ' [Tt] main$' "$work/$base.functions" || fail "$base's symbol table has no main"
  others=$(awk '$2 !~ /^[TtWw]$/' "$work/$base.functions" | head -n 3)
  [ -z "$others" ] || fail "$base's compressed symbol table holds more than functions: $others"
done
grep -q 'RunPolling' <(c++filt <"$work/$name.functions") ||
  fail "the daemon's compressed symbol table lacks the watchers' functions"

# Each debug file is the full debug information of the program with its build id.
dbg_root=$work/dbgsym
dpkg-deb -x "$dbgsym" "$dbg_root"
for base in "${programs[@]}"; do
  id=${ids[$base]}
  file=$dbg_root/$(debug_path "$id")
  [ "$(build_id "$file")" = "$id" ] || fail "the debug file of $base has another build id"
  readelf -S "$file" | grep -q '\.debug_info' || fail "the debug file of $base has no .debug_info"
  readelf -S "$file" | grep -q '\.symtab' || fail "the debug file of $base has no symbol table"
done

# The copyright file names, by its Debian source package, every library the build linked in;
# the build's list gives each one's exact version.
buildinfo=$root/usr/share/doc/$name/buildinfo
copyright=$root/usr/share/doc/$name/copyright
sed -n '/^Static-Built-Using:/,/^[^ ]/{/^ /p}' "$buildinfo" >"$work/embedded"
[ -s "$work/embedded" ] || fail "buildinfo lists no embedded library: $(cat "$buildinfo")"
for library in '(glibc|cross-toolchain-base)' 'gcc-[0-9]+(-cross)?' zlib; do
  grep -qE "^ $library \(= [^)]+\)" "$work/embedded" || fail "buildinfo lacks $library"
done
while read -r library _; do
  grep -qE "source package $library([;),. ]|\$)" "$copyright" ||
    fail "the copyright file does not name $library"
done <"$work/embedded"
grep -q '^Embedded-Archives:' "$buildinfo" || fail "buildinfo lists no archive"

# The unpacked programs run where they were unpacked.
out=$(run_built "$daemon" --version) || fail "$name --version exited with $?"
[ "$out" = "$name version $version" ] || fail "$name --version printed '$out'"
run_built "$peer" --help >"$work/peer.out" 2>&1 || fail "agent-peer --help exited with $?"
grep -q '^usage:' "$work/peer.out" || fail "agent-peer --help printed $(cat "$work/peer.out")"
zcat "$root/usr/share/man/man8/$name.8.gz" | grep -q '^\.SH "\?EXIT STATUS' ||
  fail "the manual page has no EXIT STATUS section"
man_date=$(zcat "$root/usr/share/man/man8/$name.8.gz" | sed -n 's/^\.TH "[^"]*" "8" "\([^"]*\)".*/\1/p')
[ "$man_date" = "$(date -u -d "@$epoch" +%Y-%m-%d)" ] ||
  fail "the manual page is dated '$man_date', not the build's day"

# An error answer of the packaged daemon names its frames by function from the compressed symbol
# table alone (no debug package), where the package has the resolver program that names them.
if [ -x "$root/$dir/frame-resolver" ]; then
  answer_dir=$work/answer
  mkdir -p "$answer_dir"
  cat >"$answer_dir/cfg.json" <<'CFG'
{"pluginPath":{"shutdown":"/vexmoors/shutdown","wmi":"/vexmoors/wmi","reloadConfig":"/vexmoors/config/refresh"},
 "agentPath":{"data":"/vexmoors/data"},"logLevel":"INFO","events":[]}
CFG
  (cd "$answer_dir" && exec timeout 60 "${BUILT_PREFIX[@]}" "$peer" serve --events events.sock --logger logger.sock --quiet) &
  peer_pid=$!
  for _ in $(seq 1 250); do [ -S "$answer_dir/logger.sock" ] && break; sleep 0.02; done
  (cd "$answer_dir" &&
    exec timeout 60 "${BUILT_PREFIX[@]}" "$daemon" cfg.json plugin.log command.sock events.sock logger.sock) &
  daemon_pid=$!
  for _ in $(seq 1 250); do [ -S "$answer_dir/command.sock" ] && break; sleep 0.02; done
  # A request that is no HTTP: the answer is a 500 with the call stack.
  timeout 30 python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(20)
s.connect(sys.argv[1])
s.sendall(b"garbage\r\n\r\n")
out = b""
while len(out) < 1 << 20:
    block = s.recv(65536)
    if not block:
        break
    out += block
sys.stdout.buffer.write(out)' "$answer_dir/command.sock" >"$answer_dir/answer" || true
  run_built "$peer" command shutdown --socket "$answer_dir/command.sock" >/dev/null 2>&1 || true
  wait "$daemon_pid" || true
  kill "$peer_pid" 2>/dev/null || true
  wait "$peer_pid" 2>/dev/null || true
  grep -q '^HTTP/1.1 500 ' "$answer_dir/answer" || fail "no error answer: $(head -c 2000 "$answer_dir/answer")"
  # The server's request handler made the answer: its frame is named. Under user-mode emulation
  # the resolver cannot read the daemon's memory (the process is the emulator's).
  if [ ${#BUILT_PREFIX[@]} -gt 0 ]; then
    echo "under user-mode emulation: the error answer's frames are not checked by name"
  else
    grep -q $'^\t\thandler::VexMoorsServer::' "$answer_dir/answer" ||
      fail "no frame of the error answer is named by its function: $(head -c 4000 "$answer_dir/answer")"
  fi
else
  echo "no frame resolver in the package: the error answer's frames are not checked"
fi

# Both Debian packages install into a clean root and database, forcing nothing but a foreign
# architecture (a cross build's), run there and are purged without a trace.
deb_root=$work/deb-root
mkdir -p "$deb_root/var/lib/dpkg/info" "$deb_root/var/lib/dpkg/updates"
touch "$deb_root/var/lib/dpkg/status" "$deb_root/var/lib/dpkg/available"
dpkg --root="$deb_root" --log=/dev/null "${dpkg_foreign[@]}" -i "$deb" "$dbgsym" >"$work/dpkg.log" 2>&1 ||
  fail "dpkg -i failed: $(cat "$work/dpkg.log")"
[ "$(dpkg --root="$deb_root" -s "$name-dbgsym" | sed -n 's/^Status: //p')" = "install ok installed" ] ||
  fail "dpkg does not have the debug package installed"
out=$(run_built "$deb_root/$dir/$name" --version) || fail "installed $name --version exited with $?"
[ "$out" = "$name version $version" ] || fail "installed $name --version printed '$out'"
dpkg --root="$deb_root" --log=/dev/null -P "$name-dbgsym" "$name" >"$work/dpkg.log" 2>&1 ||
  fail "dpkg -P failed: $(cat "$work/dpkg.log")"
left=$(cd "$deb_root" && find usr -type f 2>/dev/null || true)
[ -z "$left" ] || fail "purging left files behind: $left"

# The RPM packages: the same programs and files, the Debian package's description, the maintainer
# as packager, no requirement but rpm's own features, not relocatable, and reproducible times.
rpm_root=$work/rpm-root
export HOME=$work/home  # Debian's rpm keeps its database under $HOME: a test HOME isolates it
mkdir -p "$HOME" "$rpm_root"
rpm_q() { rpm -qp "$@" 2>/dev/null; }
rpm_q --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm_file" | awk '$1 !~ /^d/ {print $2}' |
  sort >"$work/rpm-files"
# The changelog is in the RPM header there, and lintian's overrides are Debian's alone.
sed -E 's/^[^ ]+ [^ ]+ \.//' "$work/expected" | grep -vE '/changelog.gz$|/lintian/' |
  sort >"$work/rpm-expected"
diff -u "$work/rpm-expected" "$work/rpm-files" || fail "the RPM package's file list differs"
rpm_q --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$debuginfo" | awk '$1 !~ /^d/ {print $2}' |
  sort >"$work/debuginfo-files"
for program in "${programs[@]}"; do echo "/$(debug_path "${ids[$program]}")"; done |
  sort >"$work/debuginfo-expected"
diff -u "$work/debuginfo-expected" "$work/debuginfo-files" || fail "the debuginfo package's files differ"
mkdir -p "$work/rpm-unpacked"
(cd "$work/rpm-unpacked" && rpm2cpio "$rpm_file" | cpio -idm --quiet) || fail "rpm2cpio failed"
cmp -s "$daemon" "$work/rpm-unpacked/$dir/$name" || fail "the two packages ship different daemons"

[ "$(rpm_q --qf '%{DESCRIPTION}' "$rpm_file")" = "$(field "$deb" Description | tail -n +2 | sed 's/^ //')" ] ||
  fail "the RPM package's description is not the Debian package's"
for table in "LICENSE|Proprietary" "ARCH|$rpm_arch" "PACKAGER|$maintainer" \
  "PREFIXES|(none)" "BUILDHOST|reproducible" "BUILDTIME|$epoch" \
  "SUMMARY|System-events plugin of the remote-monitoring agent"; do
  IFS='|' read -r tag value <<<"$table"
  got=$(rpm_q --qf "%{$tag}" "$rpm_file")
  [ "$got" = "$value" ] || fail "RPM $tag is '$got', not '$value'"
done
rpm_q --requires "$rpm_file" | grep -v '^rpmlib(' && fail "the RPM package requires more than rpm's features"
rpm_q --requires "$debuginfo" | grep -qx "$name = $version-1" || fail "debuginfo does not require its build"
rpm_q --provides "$debuginfo" | grep -qx "debuginfo(build-id) = $daemon_id" ||
  fail "debuginfo does not provide the daemon's build id"
rpm_q --changelog "$rpm_file" | grep -q "$maintainer" || fail "RPM changelog"

# rpmlint: no error and no warning beyond the ones packaging/rpmlint.toml names with reasons.
for package in "$rpm_file" "$debuginfo"; do
  rpmlint -c "$source/packaging/rpmlint.toml" "$package" >"$work/rpmlint" 2>&1 || true
  grep -q ' 0 errors, 0 warnings' "$work/rpmlint" ||
    fail "rpmlint on $(basename "$package"): $(cat "$work/rpmlint")"
done

# Installed into a clean root and database: no --nodeps, only Debian's rpm's own guard.
rpm --root "$rpm_root" --initdb
rpm --root "$rpm_root" -i --force-debian "${rpm_foreign[@]}" "$rpm_file" "$debuginfo" >"$work/rpm.log" 2>&1 ||
  fail "rpm -i failed: $(cat "$work/rpm.log")"
rpm --root "$rpm_root" -q "$name" "$name-debuginfo" >/dev/null || fail "rpm does not know the packages"
out=$(run_built "$rpm_root/$dir/$name" --version) || fail "installed $name --version exited with $?"
[ "$out" = "$name version $version" ] || fail "installed $name --version printed '$out'"
rpm --root "$rpm_root" -e "$name-debuginfo" "$name" || fail "rpm -e failed"
left=$(cd "$rpm_root" && find usr -type f 2>/dev/null || true)
[ -z "$left" ] || fail "rpm -e left files behind: $left"

echo "packages $(basename "$deb"), $(basename "$dbgsym"), $(basename "$rpm_file") and" \
  "$(basename "$debuginfo"): files, fields, lintian, rpmlint, symbols, debug files, copyright," \
  "same bytes again, installs and removals as expected"
