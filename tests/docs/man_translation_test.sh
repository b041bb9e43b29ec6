#!/usr/bin/env bash
# A translated manual page describes the same program as the original: it
# has an entry for every option and command the original has an entry for,
# and no entry the original lacks, so that neither can fall behind the
# other unnoticed. Arguments are pairs of an original page and its
# translation, as rendered.
set -u
if ! command -v man >/dev/null; then
  echo "man not found (Debian's man-db): the pages are not checked"
  exit 77
fi
# The words an entry is headed by ("--quiet, -q", "help, --help, -h",
# "upload PORT messages|siren|all [options]"): a line at the first indent
# whose next line is the entry's text, one indent further in. Its leading
# commands, its options and its choices of words are the same in every
# language; the arguments and the placeholders are not.
entries() {
  MANWIDTH=1000 man -E UTF-8 -l "$1" | awk '
    { line[NR] = $0 }
    END {
      for (i = 1; i < NR; i++) {
        if (line[i] !~ /^       [^ ]/ || line[i + 1] !~ /^           [^ ]/) continue
        n = split(line[i], word, /[ ,\[\]]+/)
        leading = 1
        for (j = 1; j <= n; j++) {
          if (word[j] == "") continue
          if (word[j] ~ /^(-[a-z]|--[a-z][a-z-]*)$/) print word[j]
          else if (word[j] ~ /^[a-z]+(\|[a-z]+)+$/) print word[j]
          else if (leading && word[j] ~ /^[a-z]+$/) print word[j]
          else leading = 0
        }
      }
    }' | sort -u
}
status=0
while (($# >= 2)); do
  original=$1 translation=$2
  shift 2
  want=$(entries "$original")
  got=$(entries "$translation")
  if [[ -z $want ]]; then
    echo "$original: no entries found in it"
    status=1
    continue
  fi
  if [[ $want != "$got" ]]; then
    echo "$translation: its entries differ from those of $original (< original, > translation):"
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") | grep '^[<>]'
    status=1
  fi
done
exit $status
