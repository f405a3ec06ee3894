# shellcheck shell=bash
# shellcheck disable=SC2034 # a library: what it sets (the package lists) is for the scripts that source it
# Shared by the project's scripts.

# What the scripts need from Debian, by purpose.
# Building the program and its tests on the host, and its Debian packages
# (dpkg-buildpackage wants build-essential and debhelper):
BUILD_PACKAGES=(cmake ninja-build g++ libgtest-dev libsystemd-dev build-essential debhelper dpkg-dev)
# Cross-building for AArch64, the arm64 package included (libc6:arm64 also
# gives the package's Depends and the emulated board's libraries):
CROSS_PACKAGES=(g++-aarch64-linux-gnu binutils-aarch64-linux-gnu crossbuild-essential-arm64 libgtest-dev:arm64
  libsystemd-dev:arm64 libc6:arm64 libstdc++6:arm64)
# The emulated board: QEMU, what building its GPIO chip module takes, and
# fdtput for the Raspberry Pi 4's device tree:
BOARD_PACKAGES=(qemu-system-arm gcc-aarch64-linux-gnu make bc cpio xz-utils kmod file libelf1 libssl3
  device-tree-compiler)
# The Debian system image for the emulated board (board/image): building it
# with arm64 maintainer scripts under qemu-user (its kernels' module indexes
# by this machine's depmod), the disk images, and running the package's
# as-installed tests on it with autopkgtest (board/autopkgtest), with the
# machine's device tree made by board/virt-dtb:
SYSTEM_PACKAGES=(mmdebstrap qemu-user-static binfmt-support arch-test e2fsprogs kmod qemu-utils qemu-system-arm
  autopkgtest device-tree-compiler)
# autopkgtest-virt-qemu before 5.49 (Debian 12 has 5.28) loses the testbed's
# shell prompt when it comes in the same read as the output of its check for
# python3: it then waits 5 s for another and gives up ("testbed failure:
# unexpected eof from the testbed"), the more often the busier the host.
# Debian 13 has 5.49; Debian 12 takes it from its backports.
AUTOPKGTEST_FIXED=5.49~
# Checking the code and the packages, and running tests under emulation:
CHECK_PACKAGES=(clang-format clang-tidy shellcheck qemu-user dpkg-dev lintian systemd man-db strace)

# Tools such as modinfo and dpkg's helpers live in sbin, which a normal
# user's PATH lacks.
PATH="$PATH:/usr/sbin:/sbin"

# Stage times count from the start of the outermost script, also in the
# scripts that it runs.
: "${GPIO_CYCLE_STARTED:=$(date +%s)}"
export GPIO_CYCLE_STARTED

# A heading for the next stage, with the time spent so far.
step() { printf '\n=== %s (at %ds) ===\n' "$*" "$(($(date +%s) - GPIO_CYCLE_STARTED))"; }

die() {
  printf 'error: %s\n' "$*" >&2
  exit 1
}

# What one script reads from another's output (a guest's console, a test's
# log) is a line "RESULT CODE NAME [DETAIL]": CODE is PASS or FAIL (a
# check), SKIP (a test that could not run, and why), MEASURE (a figure),
# ERROR (a measurement that could not be made), BEGIN and END (around a block
# of data) or DONE (the guest finished).

# The one rule for a test that cannot run here: skip_or_fail REASON says why
# in one line and the test is skipped (status 77), but fails under CI, where
# nothing may be skipped.
skip_or_fail() {
  if [ -n "${CI:-}" ]; then
    echo "RESULT FAIL $(basename "$0") $* (under CI nothing may be skipped)" >&2
    exit 1
  fi
  echo "RESULT SKIP $(basename "$0") $*" >&2
  exit 77
}

# Command lines. Each script's opening comment is its help, from its
# "usage:" lines on: -h or --help prints it (status 0); a bad argument
# stops with what was wrong and the usage lines (status 2).
script_help() {
  sed -n '2,/^[^#]/ s/^# \{0,1\}//p' "$0"
}
usage_error() {
  printf 'error: %s\n' "$*" >&2
  script_help | sed -n '/^usage:/,/^$/p' | sed '/^$/d' >&2
  printf '(%s --help tells more)\n' "$0" >&2
  exit 2
}

# Where downloads and slow builds are kept between runs and clones: the
# user's cache directory.
cache_dir() {
  local dir="${XDG_CACHE_HOME:-$HOME/.cache}/gpio-cycle/$1"
  mkdir -p "$dir" && (cd "$dir" && pwd)
}

# Options for apt-get and apt-cache that read one Debian suite's package
# lists from the cache, signed by the host's Debian archive keyring, and
# leave the host's own apt alone: another release (trixie, say) or a
# release's backports (bookworm-backports). The lists are fetched when
# missing or more than a day old. Sets the array RELEASE_APT.
release_apt() { # SUITE
  local dir
  dir="$(cache_dir "apt-$1")"
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $1 main" >"$dir/sources.list"
  RELEASE_APT=(-o Dir::Etc::SourceList="$dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" -o APT::Sandbox::User="$(id -un)")
  if [ -z "$(find "$dir" -maxdepth 1 -name updated -mmin -1440)" ]; then
    if apt-get "${RELEASE_APT[@]}" update -q >&2; then
      touch "$dir/updated"
    else
      ls "$dir/lists/"*_Packages >/dev/null 2>&1 || die "cannot fetch Debian $1's package lists"
    fi
  fi
}

# The named Debian packages that are not installed (or, for autopkgtest,
# older than the fixed version); names may carry an architecture
# (libgtest-dev:arm64).
missing_packages() {
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      echo "$pkg"
    elif [ "$pkg" = autopkgtest ] &&
      dpkg --compare-versions "$(dpkg-query -W -f='${Version}' "$pkg")" lt "$AUTOPKGTEST_FIXED"; then
      echo "$pkg"
    fi
  done
}

# The host release's backports suite (bookworm-backports on Debian 12).
backports_suite() { echo "$(. /etc/os-release && echo "$VERSION_CODENAME")-backports"; }

# What apt-get install takes for the named packages: their names, but for an
# autopkgtest that the host's release has only in a version older than the
# fixed one, the .deb from its backports, fetched into the cache (apt then
# takes its dependencies from the host's release).
install_arguments() {
  local pkg suite dir
  for pkg in "$@"; do
    if [ "$pkg" = autopkgtest ] && dpkg --compare-versions \
      "$(apt-cache policy autopkgtest | sed -n 's/^ *Candidate: //p')" lt "$AUTOPKGTEST_FIXED"; then
      suite="$(backports_suite)"
      release_apt "$suite"
      dir="$(cache_dir "deb-$suite")"
      rm -f "$dir"/autopkgtest_*.deb
      (cd "$dir" && apt-get "${RELEASE_APT[@]}" download -q "autopkgtest/$suite" >&2) ||
        die "cannot fetch autopkgtest from $suite"
      ls "$dir"/autopkgtest_*.deb
    else
      echo "$pkg"
    fi
  done
}

# The foreign architectures that the named packages need and dpkg lacks.
missing_architectures() {
  local pkg
  for pkg in "$@"; do
    [[ "$pkg" == *:* ]] && echo "${pkg##*:}"
  done | sort -u | while read -r arch; do
    [ "$arch" = "$(dpkg --print-architecture)" ] || dpkg --print-foreign-architectures | grep -qx -- "$arch" || echo "$arch"
  done
}

# Stops with the commands that install the missing packages, in order.
explain_missing() {
  local arch commands=()
  for arch in $(missing_architectures "$@"); do
    commands+=("dpkg --add-architecture $arch")
  done
  commands+=("apt-get update" "apt-get install -y --no-install-recommends $*")
  printf 'error: missing packages: %s\nInstall them as root (or with sudo), then run this again:\n' "$*" >&2
  printf '  %s\n' "${commands[@]}" >&2
  if [[ " $* " == *" autopkgtest "* ]]; then
    local suite
    suite="$(backports_suite)"
    printf 'autopkgtest must be %s or later; on Debian 12 that is the one in %s:\n' "${AUTOPKGTEST_FIXED%\~}" "$suite" >&2
    printf '  apt-get install -y -t %s autopkgtest   (with %s in apt'"'"'s sources)\n' "$suite" "$suite" >&2
    printf '  or run scripts/test as root, which fetches and installs it\n' >&2
  fi
  exit 1
}

# For tests and tools that only use packages: stops and says what to install.
require_packages() {
  local missing
  mapfile -t missing < <(missing_packages "$@")
  [ "${#missing[@]}" -eq 0 ] || explain_missing "${missing[@]}"
}

# For the entry points (the test command, the demo, the benchmark): installs
# what is missing as root; otherwise says what to install and stops.
ensure_packages() {
  local missing arch
  mapfile -t missing < <(missing_packages "$@")
  [ "${#missing[@]}" -eq 0 ] && return 0
  [ "$(id -u)" -eq 0 ] || explain_missing "${missing[@]}"
  for arch in $(missing_architectures "${missing[@]}"); do
    dpkg --add-architecture "$arch"
  done
  step "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  mapfile -t missing < <(install_arguments "${missing[@]}")
  apt-get install -y -q --no-install-recommends "${missing[@]}"
}
