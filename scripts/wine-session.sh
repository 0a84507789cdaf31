#!/usr/bin/env bash
# A throw-away Wine session: a virtual display, a Wine prefix of one
# architecture and the fonts the windows need, all in a folder of its own.
#
# Sourced by the Windows scripts: start_wine_session [WINE] sets DISPLAY and
# WINEPREFIX and exports what Wine needs; stop_wine_session ends everything
# it started. WINE is /usr/lib/wine/wine64 (the default) or, for 32-bit
# programs, /usr/lib/wine/wine.
#
# Run by CTest, whose Windows tests use it as fixture and emulator:
#   wine-session.sh start DIR WINE   starts a session in DIR, leaving the
#                                    display running
#   wine-session.sh stop DIR         ends that session and removes DIR
#   wine-session.sh run WINE PROGRAM [ARG...]
#                                    runs a Windows program in the session
#                                    whose folder SEGJOIN_WINE_SESSION names,
#                                    or plainly under Wine without one

WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

wine_session_dir=""

# The prefix's architecture follows the loader: wine64 runs 64-bit programs,
# the plain loader 32-bit ones.
wine_architecture() {
  [ "$(basename "$1")" = wine64 ] && echo win64 || echo win32
}

# use_wine_session DIR WINE: points Wine at the session in DIR.
use_wine_session() {
  wine_session_dir=$1
  WINE=$2
  export DISPLAY=":$(cat "$wine_session_dir/display")"
  export WINEPREFIX="$wine_session_dir/prefix"
  export WINEARCH
  WINEARCH=$(wine_architecture "$WINE")
  export WINEDEBUG=-all
  # No Mono or Gecko: nothing here needs them, and they would ask to install.
  export WINEDLLOVERRIDES="mscoree,mshtml="
}

# Wine keeps no access rights of its own but meets those of the Unix files,
# and root would read a file without read rights anyway. So under root Wine
# runs without the capabilities that allow that, and a Windows program meets
# the rights a user would.
wine_runner=()
if [ "$(id -u)" -eq 0 ]; then
  wine_runner=(setpriv --bounding-set=-dac_override,-dac_read_search)
fi

in_wine() { "${wine_runner[@]}" "$@"; }

# open_wine_session DIR WINE: starts Xvfb and prepares the prefix in DIR,
# which must exist and be empty.
open_wine_session() {
  local dir=$1 wine=$2
  # Xvfb picks a free display itself and says which once it takes clients.
  # It holds none of the caller's streams, so CTest need not wait for it.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
    3>"$dir/display" </dev/null >"$dir/xvfb.log" 2>&1 &
  echo $! >"$dir/xvfb.pid"
  local waited=0
  until [ -s "$dir/display" ]; do
    if ((waited >= 100)) || ! kill -0 "$(cat "$dir/xvfb.pid")" 2>/dev/null; then
      echo "Xvfb did not start:" >&2
      cat "$dir/xvfb.log" >&2
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  use_wine_session "$dir" "$wine"

  echo "Preparing a $WINEARCH Wine prefix on display $DISPLAY"
  if ! in_wine "$WINE" wineboot -i >"$dir/wineboot.log" 2>&1; then
    echo "Wine could not prepare the prefix:" >&2
    cat "$dir/wineboot.log" >&2
    return 1
  fi
  # The dialog font stands in for the Chinese font Windows would use, and
  # Wine draws the window frame itself, as there is no window manager.
  cat >"$dir/settings.reg" <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes]
"MS Shell Dlg"="WenQuanYi Micro Hei"
"MS Shell Dlg 2"="WenQuanYi Micro Hei"

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Decorated"="N"
REG
  in_wine "$WINE" regedit "$dir/settings.reg" >/dev/null 2>&1
  # The title bar's buttons are drawn with Marlett.
  if [ -f /usr/share/wine/fonts/marlett.ttf ]; then
    cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
  fi
  # Wine's access to a file without read rights is checked through one:
  # the file-call probe is handed it.
  head -c 300 /dev/zero >"$dir/unreadable.mp3"
  chmod 000 "$dir/unreadable.mp3"
  "$WINESERVER" -w
}

# close_wine_session DIR: ends Wine and the display of the session in DIR
# and removes DIR.
close_wine_session() {
  local dir=$1 xvfb
  [ -d "$dir" ] || return 0
  if [ -d "$dir/prefix" ]; then
    WINEPREFIX="$dir/prefix" "$WINESERVER" -k >/dev/null 2>&1 || true
  fi
  # rm -rf must not walk into a mounted file system.
  if mountpoint -q "$dir/small-disk" 2>/dev/null; then
    umount "$dir/small-disk" || return 1
  fi
  xvfb=$(cat "$dir/xvfb.pid" 2>/dev/null || true)
  # Only the Xvfb this session started, should the number have been reused.
  if [ -n "$xvfb" ] && grep -qa Xvfb "/proc/$xvfb/cmdline" 2>/dev/null; then
    kill "$xvfb" 2>/dev/null || true
    local waited=0
    while kill -0 "$xvfb" 2>/dev/null && ((waited < 50)); do
      sleep 0.1
      waited=$((waited + 1))
    done
  fi
  rm -rf "$dir"
}

start_wine_session() {
  local dir
  dir=$(mktemp -d /tmp/segjoin-wine.XXXXXX)
  wine_session_dir=$dir
  open_wine_session "$dir" "${1:-/usr/lib/wine/wine64}"
}

stop_wine_session() {
  [ -n "$wine_session_dir" ] || return 0
  close_wine_session "$wine_session_dir"
  wine_session_dir=""
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  case "${1:-}" in
    start)
      (($# == 3)) || { echo "usage: $0 start DIR WINE" >&2; exit 64; }
      close_wine_session "$2"
      mkdir -p "$2"
      open_wine_session "$2" "$3"
      # A small file system for the tests of a full disk; mounting takes
      # root, and those tests skip without it.
      if [ "$(id -u)" -eq 0 ]; then
        mkdir "$2/small-disk"
        mount -t tmpfs -o size=4m segjoin-small-disk "$2/small-disk" ||
          rmdir "$2/small-disk"
      fi
      ;;
    stop)
      (($# == 2)) || { echo "usage: $0 stop DIR" >&2; exit 64; }
      close_wine_session "$2"
      ;;
    run)
      (($# >= 3)) || { echo "usage: $0 run WINE PROGRAM [ARG...]" >&2; exit 64; }
      if [ -n "${SEGJOIN_WINE_SESSION:-}" ]; then
        if [ ! -s "$SEGJOIN_WINE_SESSION/display" ]; then
          echo "no Wine session in $SEGJOIN_WINE_SESSION" >&2
          exit 1
        fi
        use_wine_session "$SEGJOIN_WINE_SESSION" "$2"
      fi
      shift
      exec "${wine_runner[@]}" "$@"
      ;;
    *)
      echo "usage: $0 start DIR WINE | stop DIR | run WINE PROGRAM [ARG...]" >&2
      exit 64
      ;;
  esac
fi
