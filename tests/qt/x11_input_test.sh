#!/usr/bin/env bash
# The real window under a virtual X server, clicked through the X server as an
# operator's mouse would: a click on "Сканировать" while a message-pair upload
# runs must be thrown away when the upload ends, neither taken during it nor
# after it.
#
# Told apart by what the board receives. Had the click been taken during the
# upload, the scan would have closed the port and the upload would stop short.
# Had it been taken after the upload, the port would be closed and a second
# upload click would reach nothing. Dropped, it leaves the port open, so the
# second upload click reaches the board and both uploads arrive whole.
#
#   x11_input_test.sh ZAPIS ZAPIS_BOARD
set -euo pipefail
zapis=$(realpath "$1")
board=$(realpath "$2")
blocks=40  # per sound: about 1.8 s at the line's pace

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

le() {  # little-endian bytes of $1, $2 of them
  local v=$1 n=$2 out=""
  for ((i = 0; i < n; i++)); do out+=$(printf '\\x%02x' $(((v >> (8 * i)) & 255))); done
  printf "$out"
}
wav() {  # a file in the board's format with $2 blocks of samples from /dev/urandom
  local bytes=$(($2 * 512))
  { printf 'RIFF'; le $((36 + bytes)) 4; printf 'WAVEfmt '; le 16 4; le 1 2; le 1 2
    le 32000 4; le 32000 4; le 1 2; le 8 2; printf 'data'; le "$bytes" 4
    head -c "$bytes" /dev/urandom; } >"$1"
}
mkdir "$work/sounds"
wav "$work/sounds/PPK1.wav" "$blocks"
wav "$work/sounds/PPK2.wav" "$blocks"

Xvfb -displayfd 3 -screen 0 640x400x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")" LC_ALL=C.UTF-8
# A session's private runtime folder, as a desktop gives one: without it Qt
# itself warns on stderr, where the window must write nothing of its own.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

"$board" --pace >"$work/board.out" &
board_pid=$!
pids+=("$board_pid")
for _ in $(seq 200); do [ -s "$work/board.out" ] && break; sleep 0.05; done
for n in $(seq 1 20); do export "ZAPIS_COM$n=/nonexistent/zapis-x11-test/com$n"; done
export ZAPIS_COM5=$(head -n1 "$work/board.out")

(cd "$work/sounds" && exec "$zapis") 2>"$work/zapis.log" &
pids+=($!)
window=""
for _ in $(seq 400); do
  window=$(xdotool search --name "Запись звуковых сообщений" 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  sleep 0.05
done
[ -n "$window" ] || fail "the window did not appear: $(cat "$work/zapis.log")"

# Control centres from the form description, and a wait for the window to
# stop changing (two identical pictures half a second apart).
form=$(dirname "$0")/../../app/form1.h
# The control's place as the form description gives it, "LEFT TOP WIDTH
# HEIGHT", from its line:
#   .name = "Button1", .left = 8, .top = 56, .width = 75, .height = 25
place() {
  tr -s ' \n' ' ' <"$form" |
    grep -oE "\.name = \"$1\", \.left = [0-9]+, \.top = [0-9]+, \.width = [0-9]+, \.height = [0-9]+" |
    head -n1 | sed -E 's/^\.name = "[^"]*"//; s/[^0-9 ]//g' | { read -r l t w h; echo "$l $t $w $h"; }
}
click() {
  local l t w h
  read -r l t w h < <(place "$1")
  [ -n "$h" ] || fail "no place for $1 in $form"
  xdotool mousemove --window "$window" "$((l + w / 2))" "$((t + h / 2))" click 1
}
picture() { import -window "$window" rgb:- 2>/dev/null | md5sum; }
# The log alone (Memo1's rectangle): it changes only when a handler writes
# to it, not when the pointer's hover redraws a button.
read -r log_left log_top log_width log_height < <(place Memo1)
[ -n "$log_height" ] || fail "no place for Memo1 in $form"
log_picture() {
  import -window "$window" -crop "${log_width}x${log_height}+${log_left}+${log_top}" rgb:- 2>/dev/null |
    md5sum
}
settled_log=""
settle() {
  local last="" now
  for _ in $(seq 240); do
    sleep 0.5
    now=$(picture)
    if [ "$now" = "$last" ]; then
      settled_log=$(log_picture)
      return 0
    fi
    last=$now
  done
  fail "the window kept changing"
}
# The log's first change after the window settled: the upload the click
# started has begun (its first line shows).
started() {
  for _ in $(seq 400); do
    [ "$(log_picture)" != "$settled_log" ] && return 0
    sleep 0.02
  done
  fail "the log did not change after the click"
}

settle
click Button1   # "Подключить"
settle
click Button3   # "Запись PPK1.WAV и PPK2.WAV"
started         # inside the upload, which takes several seconds
click Button5   # "Сканировать", to be dropped at the upload's end
settle
click Button3   # the port is still open: a second upload
settle

kill -TERM "$board_pid"
wait "$board_pid" 2>/dev/null || true
summary=$(cat "$work/board.out")
sum() { tail -c +45 "$1" | md5sum | cut -d' ' -f1; }
grep -q "^Записей: 2 (пара сообщений, пара сообщений)$" <<<"$summary" || fail "board summary: $summary"
for name in PPK1 PPK2; do
  received=$(grep -cE "$name(-2)? +$blocks из +$blocks блоков +md5 $(sum "$work/sounds/$name.wav")$" \
    <<<"$summary" || true)
  [ "$received" -eq 2 ] || fail "$name not received whole twice: $summary"
done
# The dropped click is dropped in silence: the window writes nothing of its
# own to stderr.
[ ! -s "$work/zapis.log" ] || fail "the window wrote to stderr: $(cat "$work/zapis.log")"
echo "ok: the scan click during the upload was dropped, the next upload click was taken"
