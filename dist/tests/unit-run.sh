#!/usr/bin/env bash
# Runs the unit-run test (dist_unit_run_tests) where a systemd user manager can run: installs the
# build into a DESTDIR, then in new mount, network and PID namespaces lays that tree over the
# prefix (so each unit's ExecStart= is the installed program), gives /run a tmpfs of its own,
# brings loopback up and runs the test binary there. Skipped (status 77, with the reason on one
# line) where systemd, the namespaces, overlayfs or FUSE are missing. Bounded in time.
#
#   unit-run.sh <test binary> <build folder> <prefix> <sysconfdir> <unit dir> <datadir> [gtest options]
#
# <sysconfdir> is the full path of the configuration; <unit dir> and <datadir> are relative to
# <prefix>.
set -euo pipefail
skip() {
  echo "SKIPPED: the units cannot be run under a systemd user manager here: $*"
  exit 77
}

if [[ ${1:-} == --inside ]]; then
  shift
  test=$1 dest=$2 prefix=$3 sysconfdir=$4 unitdir=$5 datadir=$6
  shift 6
  mount -t tmpfs -o mode=0755 tmpfs /run
  mkdir -p /run/systemd/system /run/user/0
  chmod 0700 /run/user/0
  mount -t overlay overlay -o "lowerdir=$dest$prefix:$prefix" "$prefix"
  if [[ $sysconfdir != "$prefix"/* ]]; then
    mount -t overlay overlay -o "lowerdir=$dest$sysconfdir:$sysconfdir" "$sysconfdir"
  fi
  ip link set lo up
  export XDG_RUNTIME_DIR=/run/user/0 VELMORA_UNIT_SYSCONFDIR=$sysconfdir
  export VELMORA_UNIT_DIR=$prefix/$unitdir VELMORA_UNIT_DATADIR=$prefix/$datadir
  unset DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS
  "$test" "$@"
  exit
fi

test=$1 build=$2 prefix=$3 sysconfdir=$4 unitdir=$5 datadir=$6
shift 6
systemd=/lib/systemd/systemd
[[ -x $systemd ]] || skip "no $systemd (Debian's systemd package)"
command -v systemctl >/dev/null || skip "no systemctl"
command -v ip >/dev/null || skip "no ip (iproute2) to bring loopback up"
[[ $(id -u) == 0 ]] || skip "the namespaces and mounts need root"
[[ -e /dev/fuse ]] || skip "no /dev/fuse for the simulated board"
[[ -d $prefix && -d $sysconfdir ]] || skip "$prefix or $sysconfdir does not exist to lay the install over"
unshare --mount --net --pid --fork --propagation private true 2>/dev/null ||
  skip "no mount, network and PID namespaces (unshare failed)"
work=$(mktemp -d /tmp/velmora-unit-run-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lower" "$work/upper" "$work/on"
unshare --mount --propagation private mount -t overlay overlay -o "lowerdir=$work/upper:$work/lower" "$work/on" \
  2>/dev/null || skip "no overlayfs in a mount namespace"

DESTDIR=$work/dest cmake --install "$build" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  exit 1
}
# A hung manager or test ends within the bound; the PID namespace takes everything with it.
timeout --kill-after=10 480 unshare --mount --net --pid --fork --mount-proc --propagation private \
  "$0" --inside "$test" "$work/dest" "$prefix" "$sysconfdir" "$unitdir" "$datadir" "$@"
