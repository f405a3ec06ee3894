# shellcheck shell=sh
# The benchmark's measurements in the guests: how fast a gpio-cycle polls,
# and two of them taking turns on a CPU, on top of chip.sh.

# rates PID SECONDS: how fast a running gpio-cycle (or the bare C loop)
# polls, from its read calls (two per poll) over SECONDS: per second, and per
# second of the CPU time that it used (user and system), as "WALL CPU". The
# second figure leaves out the time that the process waited for a CPU.
rates() {
  _a="$(poll_usage "$1")"
  sleep "$2"
  echo "$_a $(poll_usage "$1")" | awk -v hz="$(getconf CLK_TCK 2>/dev/null || echo 100)" '
    { polls = ($4 - $1) / 2; printf "%.0f %.0f", polls / ($6 - $3), ($5 > $2 ? polls / (($5 - $2) / hz) : 0) }'
}
# rate PID SECONDS: polls per second.
rate() { rates "$@" | cut -d' ' -f1; }
# poll_usage PID: read calls so far, CPU time in clock ticks, seconds since boot.
poll_usage() {
  echo "$(awk '/^syscr/ { print $2 }' /proc/"$1"/io) $(awk '{ print $14 + $15 }' /proc/"$1"/stat) $(cut -d' ' -f1 /proc/uptime)"
}

# Comparing the poll rates of two gpio-cycle processes in the system image,
# where the emulator's speed drifts by the second: they take turns on the
# second CPU while this shell runs on the first. turns_begin also turns
# address space randomisation off for the processes started after it (under
# emulation a process's poll rate shifts with where its pages land);
# turns_end undoes both.
turns_begin() {
  _aslr=$(cat /proc/sys/kernel/randomize_va_space)
  echo 0 >/proc/sys/kernel/randomize_va_space
  taskset -p 1 $$ >/dev/null
}
turns_end() {
  echo "$_aslr" >/proc/sys/kernel/randomize_va_space
  taskset -p 3 $$ >/dev/null
}

# start_by_hand PID: starts /usr/bin/gpio-cycle outside any unit with the
# user, group and groups of process PID (as setpriv options in $hand_ids),
# at the unit's nice level, in the header step's view of its lines (in_view,
# from chip.sh), and sets $hand to its pid once it has set up.
start_by_hand() {
  hand_ids="$(awk '/^Uid:/ { u = $2 } /^Gid:/ { g = $2 } /^Groups:/ { $1 = ""; gsub(/^ | $/, ""); gsub(/ /, ","); s = $0 }
    END { print "--reuid=" u " --regid=" g " " (s == "" ? "--clear-groups" : "--groups=" s) }' /proc/"$1"/status)"
  _mark=$(event_count)
  # shellcheck disable=SC2086 # the ids, one option each
  in_view /run/gpio-cycle-header/gpio /sys/class/gpio nice -n 10 setpriv $hand_ids /usr/bin/gpio-cycle \
    >>/tmp/by-hand.out 2>&1 &
  # shellcheck disable=SC2034 # the caller's
  hand=$!
  wait_set_up "$_mark" 15
}

# take_turns A B PAIRS: processes A and B poll in turn, A for a second while
# B is stopped (SIGSTOP), then B while A is, PAIRS times over; one line per
# pair: "A-WALL A-CPU B-WALL B-CPU" (see rates). Both run again afterwards.
take_turns() {
  # (On a board with one CPU there is nothing to pin them to.)
  taskset -p 2 "$1" >/dev/null 2>&1 || true
  taskset -p 2 "$2" >/dev/null 2>&1 || true
  kill -STOP "$2"
  for _ in $(seq "$3"); do
    _first="$(rates "$1" 1)"
    kill -STOP "$1"
    kill -CONT "$2"
    echo "$_first $(rates "$2" 1)"
    kill -STOP "$2"
    kill -CONT "$1"
  done
  kill -CONT "$2"
  taskset -p 3 "$1" >/dev/null 2>&1 || true
  taskset -p 3 "$2" >/dev/null 2>&1 || true
}

# turns_summary: take_turns' lines in, one line out: A's polls per CPU second
# over B's (the ratio of the sums), the same per second, the pairs' count and
# the range of their ratios, and A's and B's mean polls per CPU second.
turns_summary() {
  awk '{ r = $4 > 0 ? $2 / $4 : 0; lo = (NR == 1 || r < lo) ? r : lo; hi = (NR == 1 || r > hi) ? r : hi
         aw += $1; ac += $2; bw += $3; bc += $4 }
    END { if (NR == 0 || bc == 0 || bw == 0) { print "no measurement"; exit }
          printf "ratio=%.3f wall_ratio=%.3f pairs=%d low=%.2f high=%.2f a=%.0f b=%.0f\n",
            ac / bc, aw / bw, NR, lo, hi, ac / NR, bc / NR }'
}
# How many seccomp filters process $1 runs.
seccomp_filters() { awk '/^Seccomp_filters:/ { print $2 }' /proc/"$1"/status; }
