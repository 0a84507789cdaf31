# Sourced by the Qt window's test scripts: a virtual X display of their own.

# start_xvfb WORK [XVFB_OPTION...]: starts Xvfb on a display number it picks
# itself and tells back, so that tests running side by side never meet, and
# exports DISPLAY; xvfb_pid is its process, for the caller's clean-up.
# Returns 1, with Xvfb's words in WORK/xvfb.log, when it does not start.
start_xvfb() {
  local work=$1
  shift
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp "$@" \
    3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  [ -s "$work/display" ] || return 1
  export DISPLAY=":$(head -n1 "$work/display")"
}
