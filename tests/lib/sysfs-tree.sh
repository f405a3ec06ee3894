# shellcheck shell=bash
# Made-up /sys/class/gpio trees for the tests of gpio-cycle-diagnose and
# gpio-cycle-header, laid out as sysfs lays them out: class entries that
# lead into their devices, exported lines inside their chip's device; a
# board's device tree; what the header step leaves for the service (its
# notes and view); and the runs of either tool, checked.

# chip TREE NAME BASE COUNT LABEL [LINE_NAME...]: a chip directory ("-"
# leaves a file out) whose device, as in sysfs, is a link to a directory
# that holds its exported lines and, if given, the device tree's names of its
# lines.
chip() {
  mkdir -p "$1/$2" "$1/devices/$2/of_node"
  ln -sfn "../devices/$2" "$1/$2/device"
  touch "$1/export"
  [ "$3" = - ] || echo "$3" >"$1/$2/base"
  [ "$4" = - ] || echo "$4" >"$1/$2/ngpio"
  [ "$5" = - ] || printf '%b\n' "$5" >"$1/$2/label"
  [ $# -le 5 ] || printf '%s\0' "${@:6}" >"$1/devices/$2/of_node/gpio-line-names"
}

# line TREE NUMBER [CHIP]: an exported line of CHIP (gpiochip512), its files
# in the group their_group names: not the caller's own where it may give them
# another (as root).
their_group() { if [ "$(id -u)" -eq 0 ]; then echo nogroup; else id -gn; fi; }
line() {
  local dir="devices/${3:-gpiochip512}/gpio$2"
  mkdir -p "$1/$dir" && touch "$1/$dir/direction" "$1/$dir/value" && chmod 644 "$1/$dir/direction" "$1/$dir/value"
  chgrp "$(their_group)" "$1/$dir/direction" "$1/$dir/value"
  ln -sfn "$dir" "$1/gpio$2"
}

# Since Linux 6.17 each chip has its own export, taking the line's offset:
# chipN, a link into its device, with chipN/gpioOFFSET for an exported line.
# pchip TREE NAME COUNT LABEL COMPATIBLE [LINE_NAME...]; pline TREE CHIP OFFSET.
pchip() {
  local dev="$1/devices/$2dev"
  mkdir -p "$dev/gpio/$2" "$dev/of_node"
  ln -sfn "devices/$2dev/gpio/$2" "$1/$2" && ln -sfn ../.. "$dev/gpio/$2/device"
  touch "$dev/gpio/$2/export" && echo "$3" >"$dev/gpio/$2/ngpio" && echo "$4" >"$dev/gpio/$2/label"
  printf '%s\0' "$5" >"$dev/of_node/compatible"
  [ $# -le 5 ] || printf '%s\0' "${@:6}" >"$dev/of_node/gpio-line-names"
}
pline() { line "$1" "$3" "$2dev/gpio/$2" && rm "$1/gpio$3"; }
# entries DIR: the names in DIR, in order, each followed by a space.
entries() { local entry; for entry in "$1"/*; do printf '%s ' "${entry##*/}"; done; }

# export_pins TREE PIN...: lines PIN... exported by number, as gpio-cycle
# exports them, their direction files writable.
export_pins() {
  local tree="$1" pin
  shift
  for pin; do mkdir -p "$tree/gpio$pin" && touch "$tree/gpio$pin/direction"; done
}

# A Raspberry Pi 3 on Debian 13's kernel: the SoC's chip names its line n
# GPIOn (but 0 and 1), the firmware's expander names its own.
# shellcheck disable=SC2034 # for the tests that source this
pi_names=(ID_SDA ID_SCL) && for n in $(seq 2 53); do pi_names+=("GPIO$n"); done
rpi() { # TREE [SOC_LINE_NAME...]: the Raspberry Pi's chips, no line exported
  local tree="$1"
  shift
  [ $# -gt 0 ] || set -- "${pi_names[@]}"
  rm -rf "$tree" && chip "$tree" gpiochip512 512 54 pinctrl-bcm2835 "$@" &&
    chip "$tree" gpiochip566 566 8 raspberrypi-exp-gpio BT_ON WL_ON STATUS_LED
}

# devicetree DIR COMPATIBLE...: a board's device tree, as
# /sys/firmware/devicetree/base shows it, whose root node is compatible with
# each COMPATIBLE.
devicetree() { mkdir -p "$1" && printf '%s\0' "${@:2}" >"$1/compatible"; }

# view HEADER_DIR TREE NOTE...: what gpio-cycle-header leaves in HEADER_DIR
# for the lines of TREE: its notes (lines), one NOTE "PIN NUMBER CHIP OFFSET
# STATE" a line, and its view (gpio), where export and unexport lead to
# /dev/null and gpioPIN, for each line exported or taken, to that line's own
# directory (TREE's gpioNUMBER, or CHIP/gpioOFFSET where it has no number),
# whose direction and value the caller's group may write.
view() {
  local dir="$1" tree="$2" note pin number chip offset state target
  shift 2
  rm -rf "$dir" && mkdir -p "$dir/gpio" && : >"$dir/lines"
  ln -s /dev/null "$dir/gpio/export" && ln -s /dev/null "$dir/gpio/unexport"
  for note; do
    printf '%s\n' "$note" >>"$dir/lines"
    read -r pin number chip offset state <<<"$note"
    case "$state" in exported | taken) ;; *) continue ;; esac
    target="$tree/gpio$number"
    [ "$number" != - ] || target="$tree/$chip/gpio$offset"
    target="$(realpath "$target")"
    ln -s "$target" "$dir/gpio/gpio$pin"
    chgrp "$(id -gn)" "$target/direction" "$target/value" && chmod g+w "$target/direction" "$target/value"
  done
}

# expect WHAT STATUS PATTERN [ENV=VALUE...] -- ARGS...: runs "${run[@]}" ARGS
# with ENV... in its environment and checks its exit status, that its output
# (left in the file out) matches the extended regular expression PATTERN
# (empty: no output at all) and is whole lines of printable ASCII, and that it
# said nothing on stderr (left in err). A failure is $subject's.
# shellcheck disable=SC2154 # run and subject are the sourcing test's
expect() {
  local what="$1" want="$2" pattern="$3" status=0 env=()
  shift 3
  while [ "$1" != -- ]; do env+=("$1") && shift; done
  shift
  env "${env[@]}" "${run[@]}" "$@" >out 2>err || status=$?
  if [ "$status" != "$want" ] || [ -s err ] || LC_ALL=C grep -q '[^ -~]' out || { [ -s out ] && [ "$(tail -c 1 out)" != "" ]; } ||
    { [ -n "$pattern" ] && ! grep -qE "$pattern" out; } || { [ -z "$pattern" ] && [ -s out ]; }; then
    fail "$subject" "$what: status $status (want $want), said: $(cat -v out) | stderr: $(cat err)"
  else
    echo "ok   $what: $(head -c 300 out | tr '\n' '|')"
  fi
}
