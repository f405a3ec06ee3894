# The one check of gpio-cycle's output cycles, for every layer that tests
# the program: the host's tests on the fake sysfs tree, the emulated boards
# and the as-installed tests. (The benchmark measures phase lengths; it
# passes no verdict.)
#
#   awk -v cycles=N [-v lines="25 24"] [-v slack=S] -f phases.awk EVENTS
#
# EVENTS: one event per line, "<ns> <kind> <line> <value>"; only the output
# writes (kind S) count. From the first, they must hold N whole cycles, each
# output of LINES written once per phase in that order: 25 high and 24 low,
# then 25 low and 24 high, then both low. A phase lasts from its first write
# to the next phase's: 1 s, 1 s and 2 s (the last seen only where another
# cycle follows), each no more than 50 ms short and SLACK seconds long, and
# its writes come within SLACK of each other.
#
# The bounds are set by what they must tell apart. The program sleeps whole
# seconds, and a sleep never ends early, so a phase is never short by more
# than the clock's jitter. It is long by the time the program took to wake
# and write, and that depends on where it runs:
# - on an emulated board (the default, 0.95 s), the guest's clock follows
#   the host's, and a busy host stalls the emulator: a Raspberry Pi 4's
#   first phase took 1.731 s with builds beside it. There the bounds catch
#   what is off by a second: a phase of 2 s for 1, a second's pause between
#   a phase's writes, a write in the wrong phase;
# - on the host, the program runs natively on the fake tree (0.45 s), and
#   the bounds catch half a second too: a first phase of 1.5 s.
#
# Prints "ok phases(s) P1/P2/P3 ... worst_ms=W" (W: the largest deviation
# from a phase's length), or what is wrong (with worst_ms where the phases
# were measured).
function within(x, want) { return x >= want - 0.05 && x <= want + slack }
function note(x, want) { d = x - want; if (d < 0) d = -d; if (d > worst) worst = d }
BEGIN {
  if (lines == "") lines = "25 24"
  per = split(lines, order, " ")
  high[0] = 25; high[1] = 24 # the output that is high in phases 1 and 2
  if (slack == "") slack = 0.95
  n = 0; worst = 0
}
$2 == "S" { t[n] = $1 / 1e9; line[n] = $3; val[n] = $4; n++ }
END {
  need = 3 * per * cycles
  if (n < need) { print "only " n " output writes, want " need; exit }
  for (i = 0; i < need; i++) {
    p = int(i / per) % 3; want = (p < 2 && order[i % per + 1] == high[p]) ? 1 : 0
    if (line[i] != order[i % per + 1] || val[i] != want) {
      print "write " i " set " line[i] "=" val[i] ", want " order[i % per + 1] "=" want; exit
    }
    if (i % per > 0) {
      gap = t[i] - t[i - i % per]; if (gap < 0) gap = -gap
      if (gap > slack) { print "in phase " int(i / per) + 1 ", " order[1] " and " order[i % per + 1] " written " gap " s apart"; exit }
    }
  }
  detail = ""; bad = 0
  for (k = 0; k < 3 * cycles && (k + 1) * per < n; k++) {
    length_ = t[(k + 1) * per] - t[k * per]; want = k % 3 == 2 ? 2 : 1
    detail = detail sprintf("%s%.3f", k % 3 == 0 ? " " : "/", length_)
    note(length_, want)
    if (!within(length_, want)) bad = 1
  }
  printf "%s%s worst_ms=%.1f\n", bad ? "phase lengths" : "ok phases(s)", detail, worst * 1e3
}
