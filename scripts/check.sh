# Shared by the shell tests: check WHAT COMMAND... runs COMMAND and prints
# "ok   WHAT" or "FAIL WHAT", as the Windows test programs do; a failure
# sets checks_failed to 1, for the script's exit code.
checks_failed=0
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok   $what"
  else
    echo "FAIL $what"
    checks_failed=1
  fi
}
