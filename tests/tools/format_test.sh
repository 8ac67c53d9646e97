#!/usr/bin/env bash
# The format check on a small tree of its own: files that conform pass; a
# file that differs fails the check, which names it and its lines and changes
# nothing; tools/format then formats it and the check passes.
#   format_test.sh SOURCE_ROOT
set -euo pipefail
source_root=$1
format=$source_root/tools/format
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source_root/.clang-format" "$work/"
mkdir -p "$work/src/a" "$work/tests" "$work/bench"
printf 'int One() {\n    return 1;\n}\n' > "$work/src/a/good.cpp"
printf '#pragma once\n\nint Two();\n' > "$work/tests/good.h"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

out=$("$format" --check "$work" 2>&1) || fail "a conforming tree does not pass: $out"

printf 'int One() {\n    return 1;\n}\nint  Two( ) {return 2;}\n' > "$work/bench/bad.cpp"
before=$(cat "$work/bench/bad.cpp")
if out=$("$format" --check "$work" 2>&1); then
  fail "a file that differs passes"
else
  grep -q '^bench/bad.cpp differs from .clang-format, at lines: 4$' <<<"$out" ||
    fail "the file and its line are not named: $out"
  grep -q good <<<"$out" && fail "a conforming file is named: $out"
  [ "$(cat "$work/bench/bad.cpp")" = "$before" ] || fail "the check changed the file"
fi

"$format" "$work" >/dev/null
out=$("$format" --check "$work" 2>&1) || fail "the tree does not pass once formatted: $out"

[ $failures -eq 0 ] && echo "format check: all cases pass"
exit $(( failures > 0 ))
