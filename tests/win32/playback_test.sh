#!/usr/bin/env bash
# Runs the Windows window's playback test under Wine with a PulseAudio
# server of its own: the server in a private runtime folder with a null
# sink, its monitor recorded with parec into a file the test reads
# (ZAPIS_HEARD), and PULSE_SERVER pointing Wine's PulseAudio driver at it.
#   playback_test.sh WINE TEST.exe
set -euo pipefail
wine=$1 test=$2
dir=$(mktemp -d)
server="" recorder=""
cleanup() {
  [ -n "$recorder" ] && kill "$recorder" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
# As root (CI) the server warns that it is meant for a session, and runs.
XDG_RUNTIME_DIR=$dir PULSE_RUNTIME_PATH=$dir/pulse PULSE_STATE_PATH=$dir/state HOME=$dir \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no -L module-null-sink \
  -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" 2>"$dir/server.log" &
server=$!
export PULSE_SERVER=unix:$dir/native
for _ in $(seq 200); do pactl info >/dev/null 2>&1 && break; sleep 0.025; done
parec -d null.monitor --format=u8 --rate=32000 --channels=1 --raw --latency-msec=10 >"$dir/heard.raw" &
recorder=$!
for _ in $(seq 200); do [ -s "$dir/heard.raw" ] && break; sleep 0.025; done
# An idle null sink renders ahead of the clock; suspended and resumed it
# runs at the recorder's pace.
pactl suspend-sink null 1
pactl suspend-sink null 0
ZAPIS_HEARD=$dir/heard.raw "$wine" "$test"
