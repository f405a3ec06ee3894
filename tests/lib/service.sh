# shellcheck shell=sh
# The installed package's service, queried and started in the booted system
# image (and started like its units on the Raspberry Pi boards), on top of
# checks.sh, chip.sh and installed.sh: what the as-installed tests source.
# shellcheck source=tests/lib/checks.sh
. "$GUEST/checks.sh"
# shellcheck source=board/guest/installed.sh
. "${BOARD_GUEST:-$GUEST}/installed.sh"

# start_like_unit: starts /usr/bin/gpio-cycle the way its units do, from the
# installed unit files: gpio-cycle-header.service's step, then gpio-cycle's
# ExecStart= in a mount namespace of its own with the unit's BindPaths=
# (where its source exists), in the background; sets $pid. What they print
# goes to /tmp/header.out and /tmp/run.out.
unit_setting() { sed -n "s/^$2=//p" "/lib/systemd/system/$1" | head -n1; }
start_like_unit() {
  _step="$(unit_setting gpio-cycle-header.service ExecStart)"
  _bind="$(unit_setting gpio-cycle.service BindPaths)"
  _bind="${_bind#-}"
  _program="$(unit_setting gpio-cycle.service ExecStart)"
  # shellcheck disable=SC2086 # the unit's command line, split as systemd does
  ${_step#-} >/tmp/header.out 2>&1
  if [ -e "${_bind%%:*}" ]; then
    in_view "${_bind%%:*}" "${_bind#*:}" "$_program" >/tmp/run.out 2>&1 &
  else
    "$_program" >/tmp/run.out 2>&1 &
  fi
  # shellcheck disable=SC2034 # the caller's
  pid=$!
}

# now: seconds since boot, with fractions; since T: seconds from T to now.
now() { cut -d' ' -f1 /proc/uptime; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
# A process's credentials: uids, gids, groups and capability sets, one line.
credentials() { grep -E '^(Uid|Gid|Groups|Cap(Inh|Prm|Eff|Bnd|Amb)):' /proc/"$1"/status | tr -s '\t' ' ' | tr '\n' ' '; }
# The testbed has the simulated chip's module (the emulated board), or not
# (a real board: the checks that press inputs are skipped there).
have_chip() { modinfo simgpio >/dev/null 2>&1; }
# The header view that the service's namespace mounts at /sys/class/gpio
# (its source, as the kernel's mount table names it), or nothing where
# /sys/class/gpio is the kernel's own there.
mounted_view() { awk '$5 == "/sys/class/gpio" && $4 ~ /^\/gpio-cycle-header\// { print $4 }' /proc/"$(main_pid)"/mountinfo 2>/dev/null; }
# read_journal ARGS...: this boot's journal, as journalctl -b -q ARGS prints
# it. journalctl that opens the active journal file while journald is
# replacing it (after a rotation) finds the file short, leaves its lines out
# and warns that it "is truncated, ignoring file": such a read is made again,
# for up to about 5 s, until every file could be read.
read_journal() {
  _tries=50
  while :; do
    _read="$(journalctl -b -q "$@" 2>/tmp/journal.err)"
    if ! grep -q 'is truncated, ignoring file' /tmp/journal.err || [ $((_tries -= 1)) -eq 0 ]; then break; fi
    sleep 0.1
  done
  cat /tmp/journal.err >&2
  [ -z "$_read" ] || printf '%s\n' "$_read"
}
# explained [N]: what gpio-cycle-diagnose wrote to the service's journal in
# this boot (the unit's ExecStopPost=), after its first N lines.
explained() { read_journal -o cat -u gpio-cycle SYSLOG_IDENTIFIER=gpio-cycle-diagnose | tail -n +"$((${1:-0} + 1))"; }
# The service's main process has started again since systemd's timestamp $1.
started_again() { [ "$(prop ExecMainStartTimestampMonotonic)" != "$1" ]; }
# The service has failed with status 2 and been restarted N times since it
# was last started by hand (which sets systemd's count back to 0).
failed_restarts() { [ "$(prop ExecMainStatus)" = 2 ] && [ "$(prop NRestarts)" -ge "$1" ]; }
# running_set_up PID MARK: the service has been started anew (a main process
# other than PID) and has set up its pins: since event MARK by the simulated
# chip's record, or, on a board without it, all four pins in place.
running_set_up() {
  if [ -e "$EVENTS" ]; then
    set_up_again "$@"
  else
    [ "$(main_pid)" != 0 ] && [ "$(main_pid)" != "$1" ] && [ "$(directions)" = "out out in in" ]
  fi
}
# service_up ACTION...: on a fresh board (the simulated chip loaded, where
# the testbed has it), `systemctl ACTION... gpio-cycle`, then waits until it
# has set up.
service_up() {
  fresh_board
  # shellcheck disable=SC2119 # load_chip takes the module's options, none here
  if have_chip; then load_chip || check chip "the simulated GPIO chip does not load"; fi
  systemctl "$@" gpio-cycle 2>/dev/null
  until_true 400 running_set_up 0 0
}
