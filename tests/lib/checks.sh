# shellcheck shell=sh
# The checks of a running, set-up gpio-cycle that the initramfs boards and
# the system image share, on top of chip.sh; the cycles are judged by
# phases.awk, found in $GUEST (this folder, as the guest has it). Each check
# prints "ok <detail>" or what went wrong; verdict and check (result.sh) turn
# that into the line the host reads.
# shellcheck source=tests/lib/result.sh
. "$GUEST/result.sh"
# shellcheck source=tests/lib/chip.sh
. "$GUEST/chip.sh"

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

# check_press LINE: one short press of LINE gives exactly one cycle.
check_press() {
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
check_hold() {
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
