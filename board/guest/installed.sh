# shellcheck shell=sh
# The installed package's service on the booted system image, on top of
# chip.sh: its properties and main process, whether it has set up, and a
# board put back to where nothing has run. The as-installed tests and the
# sandbox benchmark both use it.

# A property of the service's unit; its main process (0 when none).
prop() { systemctl show -P "$1" gpio-cycle; }
main_pid() { systemctl show -P MainPID gpio-cycle; }
# set_up_again PID MARK: the service has been started anew (a main process
# other than PID; 0 for any) and has set up its pins since the simulated
# chip's event MARK.
set_up_again() { [ "$(main_pid)" != 0 ] && [ "$(main_pid)" != "$1" ] && set_up_since "$2"; }
# Stops and disables the service and frees its pins (and the simulated
# chip, if loaded), for a run that starts from a board where nothing has
# run yet.
fresh_board() {
  [ "$(prop LoadState)" != loaded ] || systemctl disable --now gpio-cycle 2>/dev/null
  # The pins, and the lines that the header view gave them (the numbers in
  # gpio-cycle-header's notes).
  for _line in 25 24 17 27 $(awk '$2 ~ /^[0-9]+$/ { print $2 }' /run/gpio-cycle-header/lines 2>/dev/null); do
    [ ! -e "/sys/class/gpio/gpio$_line" ] || echo "$_line" >/sys/class/gpio/unexport
  done
  # The simulated chip's module cannot go while one of its lines is exported.
  ! lsmod | grep -q '^simgpio ' || rmmod simgpio
  # What the unit's gpio-cycle-diagnose and gpio-cycle-header said and kept
  # this boot, as if they had not.
  rm -f /run/gpio-cycle/said-* /run/gpio-cycle/entries
  rm -rf /run/gpio-cycle-header/gpio /run/gpio-cycle-header/lines /run/gpio-cycle-header/said /run/gpio-cycle-header/chips \
    /run/gpio-cycle-header/unmendable /run/gpio-cycle-header/held
  # and systemd's count of its starts, which it limits.
  systemctl reset-failed gpio-cycle 2>/dev/null || true
}
