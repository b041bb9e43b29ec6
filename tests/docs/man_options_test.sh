#!/usr/bin/env bash
# Every option and command that a program's --help names has an entry in its
# manual page, as rendered: a line that starts with it ("--wait SECONDS",
# "--help, -h", "help, --help, -h"). Arguments are pairs of a program and its
# page.
set -u
if ! command -v man >/dev/null; then
  echo "man not found (Debian's man-db): the pages are not checked"
  exit 77
fi
status=0
missing() {
  echo "$1: $2 is not in the page"
  status=1
}
while (($# >= 2)); do
  program=$1 page=$2
  shift 2
  name=$(basename "$program")
  help=$("$program" --help) || { missing "$page" "$name --help (it failed)"; continue; }
  # Wide enough that no line of the page is broken, so no word is either.
  text=$(MANWIDTH=1000 man -E UTF-8 -l "$page") || { missing "$page" "anything"; continue; }
  entry() { grep -qE -- "^ +([a-z-]+, )*$1( |,|\$)" <<<"$text"; }
  for option in $(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
    entry "$option" || missing "$page" "an entry for $option"
  done
  # "  zapis-cli upload PORT ...": an entry, and "zapis-cli upload" in the
  # synopsis.
  for command in $(sed -nE "s/^ +$name ([a-z]+).*/\\1/p" <<<"$help" | sort -u); do
    entry "$command" || missing "$page" "an entry for $command"
    grep -qF -- "$name $command" <<<"$text" || missing "$page" "$name $command"
  done
  # A choice of words, such as the kinds of an upload.
  for choice in $(grep -oE '[a-z]+(\|[a-z]+)+' <<<"$help" | sort -u); do
    grep -qF -- "$choice" <<<"$text" || missing "$page" "$choice"
  done
done
exit $status
