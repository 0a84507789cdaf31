#!/usr/bin/env bash
# Runs some of the window's tests on Wayland: a headless weston, started here
# as the process test starts Xvfb, with its own runtime folder and socket.
# Enough of them to show the window starting, laid out, running a join, and
# refusing to be maximised without the compositor ending the connection.
# The keyboard tests stay on X11: a headless compositor has no keyboard.
#
# Usage: wayland_test.sh PATH/TO/segjoin_qt_tests
# Exits 77 (skipped) without weston or Qt's Wayland platform.
set -euo pipefail

tests=$1
if ! command -v weston >/dev/null; then
  echo "SKIP: weston is not installed"
  exit 77
fi
if ! ls /usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so \
  >/dev/null 2>&1; then
  echo "SKIP: Qt's Wayland platform (qt6-wayland) is not installed"
  exit 77
fi

work=$(mktemp -d)
weston_pid=""
finish() {
  [ -z "$weston_pid" ] || kill "$weston_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
socket=segjoin-test
weston --backend=headless-backend.so --socket="$socket" --idle-time=0 \
  >"$work/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 100); do
  [ -S "$XDG_RUNTIME_DIR/$socket" ] && break
  sleep 0.1
done
if [ ! -S "$XDG_RUNTIME_DIR/$socket" ]; then
  echo "FAIL: weston did not start: $(cat "$work/weston.log")"
  exit 1
fi

env -u DISPLAY WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland \
  "$tests" ControlMatchesTheLayoutTable LayoutGrowsWithTheFont \
  MaximiseIsRefused StatusFieldShowsTheVerdictAndTheNumber ClickDuringAJobIsIgnored
