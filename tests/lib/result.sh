# shellcheck shell=sh
# Every shell test's verdicts, in one form: a line per check for whoever
# reads them (the host, CTest's log, autopkgtest's), "RESULT PASS NAME
# [DETAIL]" or "RESULT FAIL NAME WHAT", and the test's exit status. Plain
# POSIX sh: the guests' busybox sh, dash, bash.

failed=0

# The time now in hundredths of a second since boot, in _now; empty where
# there is no /proc/uptime.
_uptime() {
  _now=
  { read -r _now _ </proc/uptime; } 2>/dev/null || return 0
  _now="${_now%.*}${_now#*.}"
}

# The first check's time counts from here, where a test announces no plan.
_uptime
_mark="$_now"

# plan NAME...: the checks this test will report, announced first, so that
# whoever reads the verdicts can tell a missing one from a passed one.
plan() {
  echo "RESULT PLAN $*"
  _uptime
  _mark="$_now"
}

# verdict NAME RESULT: the line, from a RESULT that is "ok [DETAIL]" or what
# went wrong, and how long the check took (since the last verdict or the
# plan), so that the slow ones show.
verdict() {
  _uptime
  _took=
  [ -z "${_mark:-}" ] || [ -z "$_now" ] ||
    _took=" [$(printf '%d.%02d' $(((_now - _mark) / 100)) $(((_now - _mark) % 100)))s]"
  _mark="$_now"
  case "$2" in
  ok) echo "RESULT PASS $1$_took" ;;
  "ok "*) echo "RESULT PASS $1 ${2#ok }$_took" ;;
  *) echo "RESULT FAIL $1 $2$_took" ;;
  esac
}

# check NAME RESULT: verdict, and a failure makes the exit status 1.
check() {
  verdict "$1" "$2"
  # shellcheck disable=SC2034 # the caller's exit status
  case "$2" in ok | "ok "*) ;; *) failed=1 ;; esac
}

# fail NAME WHAT: a check that failed.
fail() {
  _name="$1"
  shift
  check "$_name" "$*"
}
