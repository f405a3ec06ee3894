# shellcheck shell=bash
# The checks that a CMake install and the Debian package share, on a tree
# whose programs sit under PREFIX (/usr in the package). The caller defines
# fail.

# installed_files: what an install puts under its prefix, "MODE PATH" a line,
# PATH as a CMake install has it (the Debian package keeps the units in
# /lib, everything else in /usr, and adds its changelog).
installed_files() {
  cat <<'END'
755 bin/gpio-cycle
755 bin/gpio-cycle-diagnose
755 sbin/gpio-cycle-header
644 lib/systemd/system/gpio-cycle.service
644 lib/systemd/system/gpio-cycle-header.service
644 lib/sysusers.d/gpio-cycle.conf
644 share/doc/gpio-cycle/copyright
644 share/man/man1/gpio-cycle.1.gz
644 share/man/man1/gpio-cycle-diagnose.1.gz
644 share/man/man8/gpio-cycle-header.8.gz
END
}

# check_units UNIT_DIR PREFIX: the units start PREFIX's programs, every
# @VARIABLE@ filled, no setting given twice (but for lists such as
# SystemCallFilter=, which add up): a stray one silently undoes the first.
check_units() {
  local dir="$1" prefix="$2" unit twice
  grep -qx "ExecStart=$prefix/bin/gpio-cycle" "$dir/gpio-cycle.service" ||
    fail "the unit does not start $prefix/bin/gpio-cycle"
  grep -qx "ExecStopPost=-$prefix/bin/gpio-cycle-diagnose --service" "$dir/gpio-cycle.service" ||
    fail "the unit does not run $prefix/bin/gpio-cycle-diagnose after a failed set-up"
  grep -qx "ExecStart=-$prefix/sbin/gpio-cycle-header --service" "$dir/gpio-cycle-header.service" ||
    fail "the header unit does not run $prefix/sbin/gpio-cycle-header"
  for unit in gpio-cycle.service gpio-cycle-header.service; do
    ! grep -q '@[A-Z_]*@' "$dir/$unit" || fail "$unit has an unreplaced @VARIABLE@"
    twice="$(grep -E '^[A-Za-z]+=' "$dir/$unit" | cut -d= -f1 | grep -vx SystemCallFilter | sort | uniq -d | tr "\n" " ")"
    [ -z "$twice" ] || fail "$unit sets ${twice% } more than once"
  done
}

# check_pages MAN_DIR: the manual pages render without warnings, and
# gpio-cycle(1) names where the unit is installed.
check_pages() {
  local name page warnings
  for name in man1/gpio-cycle.1 man1/gpio-cycle-diagnose.1 man8/gpio-cycle-header.8; do
    page="$(gunzip -c "$1/$name.gz")"
    warnings="$(echo "$page" | LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l - 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "manual page $name: $warnings"
  done
  gunzip -c "$1/man1/gpio-cycle.1.gz" | grep -qF '/lib/systemd/system/gpio\-cycle.service' ||
    fail "the manual page does not name where the unit is installed"
}
