#!/bin/sh
# The shipped program holds no test machinery: no symbol that a test-only library defines (its
# own list, from nm) is defined in the program. Weak symbols are left out: inline functions and
# templates of shared headers are defined in both.
# usage: shipped_symbols_test.sh PROGRAM TEST_LIBRARY...
command -v nm >/dev/null 2>&1 || { echo "nm missing"; exit 77; }
program=$1
shift
tmp=$(mktemp -d "${TMPDIR:-/tmp}/brevitone-symbols.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
strong() { nm --defined-only -g -P "$@" 2>/dev/null | awk '$2 ~ /^[TDBR]$/ { print $1 }' | sort -u; }
strong "$program" >"$tmp/program"
for library in "$@"; do
    [ -s "$library" ] || { echo "no library at $library"; exit 1; }
    strong "$library" >"$tmp/library"
    [ -s "$tmp/library" ] || { echo "nm listed nothing in $library"; exit 1; }
    found=$(comm -12 "$tmp/program" "$tmp/library")
    if [ -n "$found" ]; then
        echo "test machinery of $library in $program:"
        echo "$found" | c++filt
        exit 1
    fi
done
exit 0
