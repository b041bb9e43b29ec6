#!/usr/bin/env bash
# The bash completion of zapis-cli and zapis-board: each script is sourced in
# a bash of its own, which completes a command line as readline would ask it
# to, in a folder that holds a folder "sounds" and a file "message.mp3".
set -u -o pipefail
completions=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/sounds"
: >"$work/message.mp3"
cd "$work" || exit 1

# The words offered for a line, one a line, sorted; the line's last word,
# empty after a space, is the one being completed.
offered() {
  bash --norc --noprofile -c '
    read -ra COMP_WORDS <<<"$2"
    [[ $2 == *" " ]] && COMP_WORDS+=("")
    source "$1/${COMP_WORDS[0]}.bash" || exit 1
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$2 COMP_POINT=${#2}
    registered=$(complete -p "${COMP_WORDS[0]}") || exit 1
    function=${registered#*-F } function=${function%% *}
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$completions" "$1" | sed '/^$/d' | sort -u
}

# line | how | words: "=" offers exactly the words, "+" at least them, "-"
# none of them.
cases=(
  "zapis-cli |=|scan ports connect upload convert check play help"
  "zapis-cli up|=|upload"
  "zapis-cli help |=|scan ports connect upload convert check help"
  "zapis-cli help upload |=|"
  "zapis-cli -|=|--help --version --trace"
  "zapis-cli upload |+|COM1 COM5 COM20 auto"
  "zapis-cli upload |-|COM21 messages"
  "zapis-cli upload COM5 |=|messages siren all"
  "zapis-cli upload COM5 all --|+|--repeat --record --quiet --wait --dir --trace"
  "zapis-cli upload COM5 all --|-|--gain --keep-level"
  "zapis-cli upload COM5 all --repeat --|+|--record"
  "zapis-cli upload COM5 all --repeat --|-|--repeat"
  "zapis-cli upload COM5 all --dir |=|sounds"
  "zapis-cli upload COM5 all --wait |=|"
  "zapis-cli upload COM5 all --repeat --record |=|message.mp3 sounds"
  "zapis-cli connect ./so|=|./sounds"
  "zapis-cli connect COM5 |=|--wait --trace"
  "zapis-cli convert |=|message.mp3 sounds"
  "zapis-cli convert message.mp3 sounds/PPK1.wav |=|--voice --gain --keep-level --no-dither --trim --trace"
  "zapis-cli convert message.mp3 PPK1.wav --gain 3 --|=|--no-dither --trim --trace"
  "zapis-cli convert message.mp3 PPK1.wav --voice --|=|--no-dither --trim --trace"
  "zapis-cli check --|=|--dir --trace"
  "zapis-cli play si|=|siren"
  "zapis-cli play ppk1 --|=|--dir --trace"
  "zapis-board --|+|--link --out --silent --pace --version"
  "zapis-board --out |=|sounds"
  "zapis-board --link |=|message.mp3 sounds"
  "zapis-board --stall-after |=|"
)

failed=0
for case in "${cases[@]}"; do
  IFS='|' read -r line how words <<<"$case"
  got=$(offered "$line") || got="(no completion: the script failed)"
  want=$(tr ' ' '\n' <<<"$words" | sed '/^$/d' | sort -u)
  case $how in
    =) [[ $got == "$want" ]] ;;
    +) [[ -z $(comm -13 <(echo "$got") <(echo "$want")) ]] ;;
    -) [[ -z $(comm -12 <(echo "$got") <(echo "$want")) ]] ;;
  esac || {
    echo "\"$line\" offers: $(echo $got); wanted $how $words"
    failed=$((failed + 1))
  }
done
((failed == 0))
