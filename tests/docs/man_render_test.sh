#!/usr/bin/env bash
# Each manual page given renders without a warning from man, tbl or groff, at
# the width of an ordinary terminal.
set -u
if ! command -v man >/dev/null; then
  echo "man not found (Debian's man-db): the pages are not checked"
  exit 77
fi
status=0
for page in "$@"; do
  warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  if [[ -n $warnings ]]; then
    printf '%s:\n%s\n' "$page" "$warnings"
    status=1
  fi
done
exit $status
