# shellcheck shell=sh
# Every shell test's verdicts, in one form: a line per check for whoever
# reads them (the host, CTest's log, autopkgtest's), "RESULT PASS NAME
# [DETAIL]" or "RESULT FAIL NAME WHAT", and the test's exit status. Plain
# POSIX sh: the guests' busybox sh, dash, bash.

failed=0

# plan NAME...: the checks this test will report, announced first, so that
# whoever reads the verdicts can tell a missing one from a passed one.
plan() { echo "RESULT PLAN $*"; }

# verdict NAME RESULT: the line, from a RESULT that is "ok [DETAIL]" or what
# went wrong.
verdict() {
  case "$2" in
  ok) echo "RESULT PASS $1" ;;
  "ok "*) echo "RESULT PASS $1 ${2#ok }" ;;
  *) echo "RESULT FAIL $1 $2" ;;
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
