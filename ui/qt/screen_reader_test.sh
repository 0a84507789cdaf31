#!/usr/bin/env bash
# Starts the real program on a virtual X display with the accessibility bus
# of a D-Bus session of its own, and reads it as a screen reader would
# (screen_reader_test.py, through AT-SPI).
#
# Usage: screen_reader_test.sh PATH/TO/segjoin
# Exits 77 (skipped) without Xvfb, D-Bus, the AT-SPI bus or Python's AT-SPI
# bindings.
set -euo pipefail
source "$(dirname "$0")/test_display.sh"

binary=$1
launcher=/usr/libexec/at-spi-bus-launcher
if ! command -v Xvfb >/dev/null || ! command -v dbus-run-session >/dev/null ||
  ! command -v perl >/dev/null ||
  [ ! -x "$launcher" ] || ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
  echo "SKIP: Xvfb, dbus-run-session, at-spi2-core or python3-pyatspi missing"
  exit 77
fi

work=$(mktemp -d)
xvfb_pid=""
finish() {
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

# -noreset: the accessibility bus connects and leaves first, and a server
# that resets then would turn the program away.
start_xvfb "$work" -noreset || {
  echo "FAIL: Xvfb did not start: $(cat "$work/xvfb.log")"
  exit 1
}
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

mkdir "$work/recordings"
for number in 1 2 3; do
  printf "take $number %0300d" "$number" \
    >"$work/recordings/2023-05-20184601$number.mp3"
done
# A long series of tiny segments, to keep a job busy for some seconds: hard
# links make it cheap; a file takes at most 65,000 of them on ext4.
for seed in 0 1 2 3 4 5; do printf '%0300d' "$seed" >"$work/seed$seed"; done
(cd "$work/recordings" && perl -e 'for (1 .. 300000) {
  link "../seed" . $_ % 6, "long$_.mp3" or die }')
dbus-run-session -- /usr/bin/python3 "$(dirname "$0")/screen_reader_test.py" \
  "$binary" "$work/recordings"
