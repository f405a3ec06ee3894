# shellcheck shell=sh
# The emulated boards' GPIO lines, as the guests see them: the simulated
# chip's record of what was done to its lines and its inputs, or, on a
# board's own GPIO driver, the kernel's trace; waiting for events. What the
# demo, the benchmark and the tests drive the boards with: on the initramfs
# boards in /guest (board/boot puts it there), in the system image from the
# source tree (board/guest). Plain POSIX sh (busybox sh on the initramfs
# boards, dash in the system image).

EVENTS=/sys/kernel/debug/simgpio/events
INPUT=/sys/kernel/debug/simgpio/input

# Loads the simulated GPIO chip: lines 0..31 as sysfs GPIO numbers 0..31;
# with "load_chip named=1", numbered by the kernel from elsewhere and named
# like a Raspberry Pi's (line n "GPIOn") by the machine's device tree. The
# initramfs has the module at its root, the system image installed. The
# record's line numbers are the chip's own, and so the header's.
load_chip() {
  if [ -e /simgpio.ko ]; then insmod /simgpio.ko "$@"; else modprobe simgpio "$@"; fi && [ -e "$EVENTS" ]
}

# in_view SOURCE TARGET COMMAND...: COMMAND in a mount namespace of its own
# in which SOURCE is bound over TARGET, as the unit's BindPaths= does.
in_view() {
  # shellcheck disable=SC2016 # expanded by that sh
  unshare -m sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' sh "$@"
}

# Sets an input line's level: press LINE / release LINE.
press() { echo "$1 1" >"$INPUT"; }
release() { echo "$1 0" >"$INPUT"; }

# The record of what was done to the lines, one event per line: "<ns> <kind>
# <line> <value>" (kinds as the simulated chip's: S output set, P input set
# from outside, I and O direction set). The simulated chip keeps it; on a
# board's own GPIO driver, soc_lines below takes it from the kernel's trace.
events() { cat "$EVENTS"; }

# How many events were recorded so far.
event_count() {
  events | wc -l
}

# events_since N: the events after the first N.
events_since() {
  events | tail -n +"$(($1 + 1))"
}

# count_since N KIND LINE [VALUE]: how many such events came after the first N.
count_since() {
  events_since "$1" | awk -v k="$2" -v l="$3" -v v="${4:-}" \
    '$2 == k && $3 == l && (v == "" || $4 == v) { n++ } END { print n + 0 }'
}

# until_true SECONDS COMMAND...: retries COMMAND every 0.1 s until it
# succeeds; fails when SECONDS have passed first (by the clock: under
# emulation one try can take a good part of a second).
until_true() {
  _end=$(awk -v n="$1" '{ print $1 + n }' /proc/uptime)
  shift
  until "$@"; do
    awk -v end="$_end" '{ exit !($1 < end) }' /proc/uptime || return 1
    sleep 0.1
  done
}

# wait_count N KIND LINE VALUE MIN SECONDS: waits until at least MIN such
# events came after the first N; fails when SECONDS pass first.
wait_count() {
  until_true "$6" count_reached "$@"
}
count_reached() { [ "$(count_since "$1" "$2" "$3" "$4")" -ge "$5" ]; }
# wait_set_up N [SECONDS]: waits until gpio-cycle has set its pins up after
# event N (its last step makes pin 27 an input); fails after SECONDS (120).
wait_set_up() { wait_count "$1" I 27 "" 1 "${2:-120}"; }
# set_up_since N: it has, by now.
set_up_since() { count_reached "$1" I 27 "" 1; }

# The same checks on a board's own GPIO driver (the Raspberry Pi's SoC), where
# the header view (gpio-cycle-header) gives gpio-cycle its lines: soc_lines
# VIEW_DIR replaces the simulated chip's record by the kernel's trace of line
# values and directions (its numbers turned into the header's by the view's
# notes, VIEW_DIR/lines), and presses an input as QEMU's model allows: the
# line briefly an output at the wanted level, which it keeps as an input.
# shellcheck disable=SC2317 # the functions defined here replace chip.sh's, called by the checks
soc_lines() {
  VIEW="$1"
  grep -q ' /sys/kernel/tracing ' /proc/mounts || mount -t tracefs tracefs /sys/kernel/tracing
  _trace=/sys/kernel/tracing
  echo 'get == 0' >$_trace/events/gpio/gpio_value/filter
  echo 1 >$_trace/events/gpio/gpio_value/enable
  echo 1 >$_trace/events/gpio/gpio_direction/enable
  events() {
    awk 'NR == FNR { pin[$2] = $1; next }
      /gpio_value: [0-9]+ +set|gpio_direction: / {
        for (i = 1; i < NF && $i !~ /^[0-9]+\.[0-9]+:$/; i++) {}
        if (!($(i + 2) in pin)) next
        p = pin[$(i + 2)]; value = $(i + 1) == "gpio_value:"
        k = value ? ((p == 17 || p == 27) ? "P" : "S") : ($(i + 3) == "in" ? "I" : "O")
        printf "%.0f %s %s %s\n", $i * 1e9, k, p, value ? $(i + 4) : 0
      }' "$VIEW/lines" /sys/kernel/tracing/trace
  }
  press() { _set_input "$1" 1; }
  release() { _set_input "$1" 0; }
}
_set_input() {
  echo out >"$VIEW/gpio/gpio$1/direction"
  echo "$2" >"$VIEW/gpio/gpio$1/value"
  echo in >"$VIEW/gpio/gpio$1/direction"
}
