#!/usr/bin/env bash
# Ctrl+C reaching segjoin-cli.exe in the middle of a job, under Wine: Wine
# turns SIGINT into the console's Ctrl+C event, which the program's console
# handler receives on a thread of its own. The program must end at once,
# with the console's exit code, take its staging files with it and leave an
# earlier output as it was.
#
# Usage: console_event_test.sh PROGRAM [ARG...]
# PROGRAM ARG... runs segjoin-cli.exe (an emulator followed by the .exe); it
# must be a process that receives the signal itself, as Wine's loader is.
set -euo pipefail
source "$(dirname "$0")/../scripts/check.sh"

work=$(mktemp -d "$PWD/console-event.XXXXXX")
trap 'rm -rf "$work"' EXIT

# 80 segments of 1 MiB: over 50 MiB, so that chunks and the output are
# staged side by side, and long enough under Wine to be cut short.
for n in $(seq 80); do
  head -c $((1048576 + n)) /dev/urandom >"$work/P$n.mp3"
done
printf 'an earlier output' >"$work/合成音频.mp3"

staging_files() { find "$work" -maxdepth 1 -name '.*.part' -printf '%f\n'; }

# Background commands of a script start with SIGINT ignored; a terminal's
# Ctrl+C would reach the program.
env --default-signal=INT "$@" --dir "$(winepath -w "$work" 2>/dev/null ||
  echo "Z:${work//\//\\}")" P 1 >"$work.out" 2>&1 &
job=$!
for _ in $(seq 1000); do
  [ -n "$(find "$work" -maxdepth 1 -name '.*.part' -size +4M)" ] && break
  kill -0 "$job" 2>/dev/null || break
  sleep 0.02
done
check "the job stages" [ -n "$(staging_files)" ]
kill -INT "$job"
status=0
wait "$job" || status=$?
rm -f "$work.out"

# STATUS_CONTROL_C_EXIT (0xC000013A), of which the host sees the low byte.
check "the job ends with the console's exit code (status $status)" \
  [ "$status" -eq $((0xC000013A & 0xff)) ]
check "no staging file is left" [ -z "$(staging_files)" ]
check "the earlier output is as it was" \
  [ "$(cat "$work/合成音频.mp3")" = "an earlier output" ]
check "no chunk was left half done" [ ! -e "$work/合成音频2.mp3" ]
exit "$checks_failed"
