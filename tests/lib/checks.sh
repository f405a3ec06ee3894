# shellcheck shell=sh
# The checks of a running, set-up gpio-cycle that the initramfs boards and
# the system image share, on top of the boards' chip.sh; the cycles are
# judged by phases.awk. This folder is $GUEST, as the guest has it; the
# boards' guest files (board/guest) are $BOARD_GUEST, or beside it where
# the guest has both in one place (/guest on the initramfs boards). Each
# check prints "ok <detail>" or what went wrong; verdict and check
# (result.sh) turn that into the line the host reads.
# shellcheck source=tests/lib/result.sh
. "$GUEST/result.sh"
# shellcheck source=board/guest/chip.sh
. "${BOARD_GUEST:-$GUEST}/chip.sh"

# noted PIN FIELD NOTES: from gpio-cycle-header's notes ("PIN NUMBER CHIP
# OFFSET STATE" a line, in gpio-cycle's order), FIELD (number, chip, offset or
# state) of header GPIO PIN; nothing where the notes have no such pin.
noted() {
  case "$2" in number) _f=2 ;; chip) _f=3 ;; offset) _f=4 ;; *) _f=5 ;; esac
  awk -v p="$1" -v f="$_f" '$1 == p { print $f; exit }' "$3" 2>/dev/null
}

# noted_number PIN: the kernel's number of the line that gpio-cycle-header's
# notes give header pin PIN ("-" where the kernel numbers none), or nothing.
noted_number() { noted "$1" number /run/gpio-cycle-header/lines; }

# line_of PIN: the kernel's number of the line that header pin PIN is: the
# one gpio-cycle-header's view gave it (a Raspberry Pi with a current
# kernel), else PIN itself.
line_of() {
  _line="$(noted_number "$1")"
  case "$_line" in '' | -) echo "$1" ;; *) echo "$_line" ;; esac
}

# noted_lines: "PIN NUMBER " for each header pin that the notes give a line,
# in gpio-cycle's order ("25 537 24 536 ...").
noted_lines() {
  for _pin in 25 24 17 27; do
    _line="$(noted_number $_pin)"
    [ -z "$_line" ] || printf '%s %s ' $_pin "$_line"
  done
}

# The directions of pins 25, 24, 17 and 27 ("missing" for one not exported).
directions() {
  for _pin in 25 24 17 27; do
    cat "/sys/class/gpio/gpio$(line_of $_pin)/direction" 2>/dev/null || echo missing
  done | tr '\n' ' ' | sed 's/ $//'
}

# check_cycles N CYCLES: the output writes after event N hold CYCLES whole
# cycles (phases.awk).
check_cycles() {
  events_since "$1" | awk -v cycles="$2" -f "$GUEST/phases.awk"
}

# Nothing is driven while both inputs are low.
check_idle() {
  _mark=$(event_count)
  sleep 1.5
  if [ "$(count_since "$_mark" S 25)$(count_since "$_mark" S 24)" = 00 ]; then
    echo ok
  else
    echo "outputs written while both inputs were low"
  fi
}

# again_if_stalled CHECK LINE: CHECK LINE's result, or where only the
# cycles' timing failed, a second run's, with what the first saw: a busy
# host stalls the emulator now and then; a wrong program is wrong again.
again_if_stalled() {
  _first="$("$1" "$2")"
  case "$_first" in
    "phase lengths"* | "in phase "*) echo "$("$1" "$2"); the first time: $_first" ;;
    *) echo "$_first" ;;
  esac
}

# check_press LINE: one short press of LINE gives exactly one cycle.
check_press() { again_if_stalled press_once "$1"; }
press_once() {
  _mark=$(event_count)
  press "$1"
  if ! wait_count "$_mark" S 25 1 1 60; then
    release "$1"
    echo "no cycle started"
    return
  fi
  release "$1"
  _reaction="$(events_since "$_mark" | awk '$2 == "P" && $4 == 1 && !p { p = $1 } $2 == "S" && !s { s = $1 }
                                           END { printf "%.3f", (s - p) / 1e9 }')"
  wait_count "$_mark" S 24 "" 3 60
  sleep 3.5 # the cycle's last 2 s, and then some: a second cycle would have begun
  _result="$(check_cycles "$_mark" 1)"
  _writes=$(($(count_since "$_mark" S 25) + $(count_since "$_mark" S 24)))
  if [ "${_result%% *}" = ok ] && [ "$_writes" = 6 ]; then
    echo "ok reaction ${_reaction}s, ${_result#ok }"
  else
    echo "$_result ($_writes output writes)"
  fi
}

# check_hold LINE: LINE held active gives cycles that follow each other
# without a gap.
check_hold() { again_if_stalled hold_once "$1"; }
hold_once() {
  _mark=$(event_count)
  press "$1"
  if wait_count "$_mark" S 24 "" 7 60; then
    release "$1"
    _result="$(check_cycles "$_mark" 1)"
  else
    release "$1"
    _result="no second cycle"
  fi
  wait_count "$_mark" S 24 "" 9 60 # the second cycle's last phase has begun:
  sleep 2.5                        # let it end
  echo "$_result"
}
