# shellcheck shell=sh
# The initramfs boards' /init: mounts what the checks need; powers off.

board_start() {
  /bin/busybox --install -s /bin
  mkdir -p /proc /sys /dev /tmp
  mount -t proc proc /proc
  mount -t sysfs sysfs /sys
  mount -t devtmpfs devtmpfs /dev
  mount -t debugfs debugfs /sys/kernel/debug
  mount -t tmpfs tmpfs /tmp
}

board_stop() {
  sync
  # The serial port sends what it holds at its own pace: give it time before
  # the machine halts, or the last lines may never reach the host.
  sleep 1
  poweroff -f
}
