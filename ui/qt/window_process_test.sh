#!/usr/bin/env bash
# Starts the real program on a virtual X display and closes it with Esc, as a
# user would: once idle and once while a job runs. Either way the process has
# to end at once with exit code 0, and a job cut short must leave an earlier
# output as it was. Under a window manager, the window must have no title.
# Started on a folder, its jobs work there; a folder it cannot work on ends it
# with an error box and exit code -1.
#
# Usage: window_process_test.sh PATH/TO/segjoin
# Exits 77 (skipped) when Xvfb, xdotool or xprop is missing; without openbox
# the title is checked with no window manager running.
set -euo pipefail
source "$(dirname "$0")/test_display.sh"

binary=$1
for tool in Xvfb xdotool xprop perl; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d)
xvfb_pid=""
wm_pid=""
app_pid=""
source "$(dirname "$0")/../../scripts/exfat_card.sh"
finish() {
  [ -z "$app_pid" ] || kill -9 "$app_pid" 2>/dev/null || true
  [ -z "$wm_pid" ] || kill "$wm_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  unmount_exfat_card "$work/card"
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

# Without a display there is no window: the fatal-error path ends the
# program with exit code -1, saying why in one line.
code=0
env -u WAYLAND_DISPLAY DISPLAY=:4095 QT_QPA_PLATFORM=xcb \
  timeout 20 "$binary" >"$work/no-display.out" 2>"$work/no-display.log" ||
  code=$?
[ "$code" -eq 255 ] ||
  fail "no display: exit code $code: $(cat "$work/no-display.log")"
[ "$(cat "$work/no-display.log")" = \
  "segjoin: no display; set DISPLAY or use segjoin-cli" ] ||
  fail "no display: it said: $(cat "$work/no-display.log")"
[ ! -s "$work/no-display.out" ] ||
  fail "no display: standard output: $(cat "$work/no-display.out")"
echo "ok: no display: one line, exit code -1"

start_xvfb "$work" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The program works on the folder it lies in, so it runs from a copy.
mkdir "$work/app"
cp "$binary" "$work/app/segjoin"

start_program() {
  "$work/app/segjoin" "$@" &
  app_pid=$!
  window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$app_pid" |
    head -n1) || fail "no window appeared"
  # No window manager runs here to give the window the keyboard.
  xdotool windowfocus --sync "$window"
}

# expect_exit_code CODE LABEL: waits for the program to end by itself after
# the key that should end it, then checks its exit code.
expect_exit_code() {
  for _ in $(seq 50); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$app_pid" 2>/dev/null && fail "$2: still running 5 s after the key"
  local code=0
  wait "$app_pid" || code=$?
  app_pid=""
  [ "$code" -eq "$1" ] || fail "$2: exit code $code"
  echo "ok: $2: exit code $1"
}
expect_exit_code_0() { expect_exit_code 0 "$1"; }

# The title is what window managers show: Qt puts the program's name in
# where a window has none. Openbox, where installed, shows the window as
# a user would meet it.
if command -v openbox >/dev/null; then
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' && break
    sleep 0.1
  done
  manager="under openbox"
else
  manager="with no window manager"
fi

start_program
for property in _NET_WM_NAME WM_NAME; do
  value=$(xprop -id "$window" -notype "$property")
  [ "$value" = "$property = " ] || [ "$value" = "$property:  not found." ] ||
    fail "title $manager: $value"
done
# A window manager may show its own name for an untitled window, never the
# program's.
visible=$(xprop -id "$window" -notype _NET_WM_VISIBLE_NAME 2>&1)
[[ "$visible" != *segjoin* ]] || fail "title $manager: $visible"
echo "ok: no title $manager"
xdotool key Escape
expect_exit_code_0 "Esc on the idle window $manager"
if [ -n "$wm_pid" ]; then
  kill "$wm_pid"
  wait "$wm_pid" 2>/dev/null || true
  wm_pid=""
fi

# Given a folder, the window works there, whatever folder it was started
# from and wherever the program lies; the folder becomes the current one.
mkdir "$work/recordings" "$work/elsewhere"
for number in 1 2 3; do
  printf "take $number %0300d" "$number" \
    >"$work/recordings/2023-05-20184601$number.mp3"
done
(cd "$work/elsewhere" && exec "$work/app/segjoin" ../recordings) &
app_pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$app_pid" |
  head -n1) || fail "no window appeared for a folder"
xdotool windowfocus --sync "$window"
[ "$(readlink "/proc/$app_pid/cwd")" = "$work/recordings" ] ||
  fail "the current directory is $(readlink "/proc/$app_pid/cwd")"
xdotool key shift+Tab type 1
xdotool key Tab space
for _ in $(seq 100); do
  [ -e "$work/recordings/合成音频.mp3" ] && break
  sleep 0.1
done
cat "$work/recordings"/2023-05-20184601{1,2,3}.mp3 |
  cmp - "$work/recordings/合成音频.mp3" ||
  fail "the job on the given folder did not join its series"
[ -z "$(ls -A "$work/elsewhere")" ] && [ ! -e "$work/app/合成音频.mp3" ] ||
  fail "the job wrote outside the given folder"
echo "ok: a job works on the folder given on the command line"
xdotool key Escape
expect_exit_code_0 "Esc on the window for a folder"

# A folder the window cannot work on: an error box that names it, and exit
# code -1 once it is dismissed. Qt is given none of the arguments, so one
# spelled like a Qt option is a folder name too.
touch "$work/a-file"
expect_folder_refused() {  # LABEL MESSAGE ARGUMENT...
  local label=$1 message=$2
  shift 2
  (cd "$work" && exec "$work/app/segjoin" "$@") 2>"$work/refused.log" &
  app_pid=$!
  local box
  box=$(timeout 20 xdotool search --sync --onlyvisible --pid "$app_pid" |
    head -n1) || fail "$label: no error box"
  [ "$(xdotool getwindowname "$box")" = "错误" ] ||
    fail "$label: a window other than the error box appeared"
  xdotool windowfocus --sync "$box" key Return
  expect_exit_code 255 "$label"
  grep -qF -- "$message" "$work/refused.log" ||
    fail "$label: the error does not say \"$message\": $(cat "$work/refused.log")"
}
expect_folder_refused "a missing folder" "文件夹不存在：missing" missing
expect_folder_refused "a file for a folder" "不是文件夹：a-file" a-file
expect_folder_refused "a Qt option for a folder" "文件夹不存在：-reverse" -reverse
expect_folder_refused "two folders" "用法：segjoin [文件夹]" recordings elsewhere

# A long series of small segments keeps the job busy for seconds: each one
# costs a file read and a status request. Hard links make it cheap; a
# file takes at most 65,000 of them on ext4.
printf '%0300d' 0 >"$work/app/seed0"
printf '%0300d' 0 >"$work/app/seed1"
(cd "$work/app" && perl -e 'for (1 .. 100000) {
  link "seed" . $_ % 2, "2023-05-20184601$_.mp3" or die }')
printf 'an earlier output' >"$work/app/合成音频.mp3"

start_program
# Shift+Tab goes from Start to the start-number field; Tab comes back.
xdotool key shift+Tab type 1
xdotool key Tab space
# The job keeps its staging file open in the folder as soon as it has a
# segment: a file without a name where the file system allows it, shown as
# "#NUMBER (deleted)". Only that counts: the program may open other files
# in its folder, a segment or itself, before any job runs.
job_started() {
  find "/proc/$app_pid/fd" \( -lname "$work/app/#*" -o \
    -lname "$work/app/.*.part" \) 2>/dev/null | grep -q .
}
# Esc follows the job's start closely: the job is fast. Asked a second
# time, the job might already have ended.
started=""
for _ in $(seq 1000); do
  job_started && started=yes && break
  sleep 0.02
done
[ -n "$started" ] || fail "the job did not start; 合成音频.mp3 holds" \
  "$(wc -c <"$work/app/合成音频.mp3") bytes"
xdotool key Escape
expect_exit_code_0 "Esc during a job"
[ "$(cat "$work/app/合成音频.mp3")" = "an earlier output" ] ||
  fail "the job was not cut short, or the earlier output changed"
echo "ok: the earlier output is unchanged"
[ -z "$(find "$work/app" -maxdepth 1 -name '*.part' -print -quit)" ] ||
  fail "the job cut short left its staging file behind"
echo "ok: nothing left behind"

# On an exFAT card, as recorders write them, staging files have names: the
# window must remove them as it closes, or is ended by a signal. Needs root
# and FUSE to mount one.
if ! mount_exfat_card "$work/card.img" "$work/card" 100M; then
  echo "skipped: closing during a job on an exFAT card: $card_missing"
  exit 0
fi
cp "$binary" "$work/card/segjoin"
# exFAT has no hard links: real files, as many as keep the job busy.
(cd "$work/card" && perl -e 'my $d = "x" x 300;
  for (1 .. 6000) { open my $f, ">", "2023-05-20184601$_.mp3" or die; print $f $d }')
printf 'an earlier output' >"$work/card/合成音频.mp3"
"$work/card/segjoin" &
app_pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$app_pid" |
  head -n1) || fail "no window appeared on the card"
xdotool windowfocus --sync "$window"
xdotool key shift+Tab type 1
xdotool key Tab space
staging_file() { find "$work/card" -maxdepth 1 -name '.*.part' -print -quit; }
for _ in $(seq 1000); do
  [ -n "$(staging_file)" ] && break
  sleep 0.02
done
[ -n "$(staging_file)" ] || fail "the job on the card did not start"
xdotool key Escape
expect_exit_code_0 "Esc during a job on an exFAT card"
[ "$(cat "$work/card/合成音频.mp3")" = "an earlier output" ] ||
  fail "the job on the card was not cut short, or the earlier output changed"
[ -z "$(staging_file)" ] ||
  fail "the job cut short left $(staging_file) on the card"
echo "ok: nothing left behind on the card"

# Ended from outside mid-job: Ctrl+C in the terminal it was started from
# (SIGINT), kill (SIGTERM), a logout (SIGHUP). The program removes the job's
# staging files from the card, as segjoin-cli does, and ends by the signal.
for signal in INT TERM HUP; do
  # Background commands of a script start with SIGINT ignored.
  env --default-signal=INT "$work/card/segjoin" &
  app_pid=$!
  window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$app_pid" |
    head -n1) || fail "SIG$signal: no window appeared on the card"
  xdotool windowfocus --sync "$window"
  xdotool key shift+Tab type 1
  xdotool key Tab space
  for _ in $(seq 1000); do
    [ -n "$(staging_file)" ] && break
    sleep 0.02
  done
  [ -n "$(staging_file)" ] || fail "SIG$signal: the job on the card did not start"
  kill -s "$signal" "$app_pid"
  code=0
  wait "$app_pid" || code=$?
  app_pid=""
  [ "$code" -eq $((128 + $(kill -l "$signal"))) ] ||
    fail "SIG$signal: exit status $code, not death by the signal"
  [ "$(cat "$work/card/合成音频.mp3")" = "an earlier output" ] ||
    fail "SIG$signal: the job on the card was not cut short, or the earlier output changed"
  [ -z "$(staging_file)" ] ||
    fail "SIG$signal: the job left $(staging_file) on the card"
  echo "ok: SIG$signal: the program ended by it and left nothing on the card"
done
