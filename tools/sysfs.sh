# shellcheck shell=sh
# gpio-cycle-header's library, which it sources: the pins, the kernel's text
# read safely, the GPIO chips, and the header step's notes. Defines functions
# and $pins only.

# The pins in the order gpio-cycle sets them up; it stops at the first one
# that fails.
# shellcheck disable=SC2034 # for the tools that source this
pins="25 24 17 27"

# first_line FILE: its first line, printable ASCII only (a tab as a space, '"'
# as "'"), at most 40 characters; nothing when it cannot be read.
first_line() {
  LC_ALL=C awk '{ gsub(/\t/, " "); gsub(/"/, "\047"); gsub(/[^ -~]/, ""); print substr($0, 1, 40); exit }' "$1" 2>/dev/null
}

# number TEXT: TEXT as a plain decimal number, or nothing when it is none.
number() {
  case "$1" in
  '' | *[!0-9]*) return ;;
  esac
  _n="${1#"${1%%[!0]*}"}"
  [ ${#_n} -le 9 ] || return
  echo "${_n:-0}"
}

# per_chip GPIO: the kernel has the per-chip interface (since Linux 6.17 each
# chip has a directory chipN of its own, whose export and unexport take a
# line's offset on the chip).
per_chip() {
  for _chipdir in "$1"/chip[0-9]*; do [ ! -d "$_chipdir" ] || return 0; done
  return 1
}

# base_of GPIO CHIPDIR: a per-chip directory's base, from the one legacy
# gpiochipBASE of the same device, label and count; nothing without one (a
# kernel built without the legacy interface, CONFIG_GPIO_SYSFS_LEGACY off,
# gives lines no global numbers).
base_of() {
  _dev="$(readlink -f -- "$2/device" 2>/dev/null)" _label="$(first_line "$2/label")" _count="$(first_line "$2/ngpio")"
  _bases=""
  for _legacy in "$1"/gpiochip*; do
    [ -d "$_legacy" ] && [ -n "$_dev" ] && [ "$(readlink -f -- "$_legacy/device" 2>/dev/null)" = "$_dev" ] &&
      [ "$(first_line "$_legacy/label")" = "$_label" ] && [ "$(first_line "$_legacy/ngpio")" = "$_count" ] &&
      _bases="$_bases $(number "$(first_line "$_legacy/base")")"
  done
  set -f
  # shellcheck disable=SC2086 # the bases found, if one
  set -- $_bases
  set +f
  [ $# -ne 1 ] || printf '%s\n' "$1"
}

# chips_in GPIO: the chips, one per line, "BASE COUNT CHIP LABEL" (BASE and
# COUNT "-" where unreadable or absent): the per-chip directories where the
# kernel has them, else the legacy gpiochipBASE ones.
chips_in() {
  _gpio="$1" _per=no
  ! per_chip "$_gpio" || _per=yes
  if [ "$_per" = yes ]; then set -- "$_gpio"/chip[0-9]*; else set -- "$_gpio"/gpiochip*; fi
  for _dir; do
    [ -d "$_dir" ] || continue
    if [ "$_per" = yes ]; then _base="$(base_of "$_gpio" "$_dir")"; else _base="$(number "$(first_line "$_dir/base")")"; fi
    _count="$(number "$(first_line "$_dir/ngpio")")"
    printf '%s %s %s %s\n' "${_base:--}" "${_count:--}" "${_dir##*/}" "$(first_line "$_dir/label")"
  done
}

# noted PIN FIELD NOTES: from gpio-cycle-header's notes ("PIN NUMBER CHIP
# OFFSET STATE" a line, in gpio-cycle's order), FIELD (number, chip, offset or
# state) of header GPIO PIN; nothing where the notes have no such pin.
noted() {
  case "$2" in number) _f=2 ;; chip) _f=3 ;; offset) _f=4 ;; *) _f=5 ;; esac
  awk -v p="$1" -v f="$_f" '$1 == p { print $f; exit }' "$3" 2>/dev/null
}
