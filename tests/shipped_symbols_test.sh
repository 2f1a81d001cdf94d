#!/bin/sh
# The shipped program holds no test machinery: none of the test seams' test halves is linked in.
# usage: shipped_symbols_test.sh PROGRAM
command -v nm >/dev/null 2>&1 || { echo "nm missing"; exit 77; }
found=$(nm -C "$1" | grep -E "$BREVITONE_TEST_NAMES")
if [ -n "$found" ]; then
    echo "test machinery in $1:"
    echo "$found"
    exit 1
fi
exit 0
