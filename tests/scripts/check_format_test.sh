#!/usr/bin/env bash
# scripts/check-format on a small git tree of its own: a file laid out as
# .clang-format asks passes, a drifted one (tracked, in a folder, with a space
# in its name) fails the check and is named, an untracked one is not looked
# at, and once mended the tree passes.
#
#   check_format_test.sh PATH-TO-check-format PATH-TO-.clang-format
set -euo pipefail
check=$(realpath "$1") style=$(realpath "$2")
command -v clang-format-14 >/dev/null || { echo "no clang-format-14 here"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cd "$work"
git init -q .
cp "$style" .clang-format
mkdir -p "sub dir"
printf 'int main() {\n  return 0;\n}\n' >good.cpp
printf 'int  f( int x ){return x;}\n' >"sub dir/drifted one.h"
printf 'int  untracked( ){}\n' >untracked.cpp
git add .clang-format good.cpp "sub dir/drifted one.h"

status=0
"$check" "$work" >out 2>err || status=$?
[ "$status" -eq 1 ] || fail "a drifted file gave status $status, not 1: $(cat out err)"
grep -qx '  sub dir/drifted one.h' err || fail "the drifted file is not named: $(cat err)"
! grep -q 'good.cpp' err || fail "a formatted file is named as drifted: $(cat err)"
! grep -q 'untracked.cpp' err || fail "an untracked file is looked at: $(cat err)"

clang-format-14 -i "sub dir/drifted one.h"
"$check" "$work" >out 2>err || fail "the tree fails once mended: $(cat out err)"
echo "check-format: drift found and named, a mended tree passes"
