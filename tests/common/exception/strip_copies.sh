#!/bin/sh
# strip_copies.sh PROGRAM DIR [TOOL_PREFIX]: stripped copies of PROGRAM as distributions ship
# them, in DIR (with the binutils named TOOL_PREFIX<tool>, a cross build's):
#   bare     all symbols and debug information removed
#   mini     the same, plus its function symbols as an xz-compressed ELF file in .gnu_debugdata
#   id       the program's build id (hexadecimal)
set -eu
program=$1
dir=$2
p=${3:-}
cd "$dir"
"${p}nm" -D "$program" --format=posix --defined-only 2>/dev/null | awk '{ print $1 }' | sort > dynsyms
"${p}nm" "$program" --format=posix --defined-only | awk '$2 ~ /^[TtWw]$/ { print $1 }' | sort > funcsyms
comm -13 dynsyms funcsyms > keep
"${p}objcopy" --only-keep-debug "$program" debug
"${p}objcopy" -S --remove-section .gdb_index --remove-section .comment --keep-symbols=keep debug minisyms
xz -f minisyms
"${p}strip" --strip-all -R .comment -o bare "$program"
"${p}objcopy" --add-section .gnu_debugdata=minisyms.xz bare mini
readelf -n "$program" | sed -n 's/^ *Build ID: *//p' > id
