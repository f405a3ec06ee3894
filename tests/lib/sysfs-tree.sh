# shellcheck shell=bash
# Made-up /sys/class/gpio trees for the tests of gpio-cycle-diagnose and
# gpio-cycle-header, laid out as sysfs lays them out: class entries that
# lead into their devices, exported lines inside their chip's device.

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
