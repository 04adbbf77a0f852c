#!/usr/bin/env bash
# The install as a packager makes it: `cmake --install` into a DESTDIR holds every program, unit,
# D-Bus service file and the service-key file where they belong, with the paths inside the files
# naming the installed places, and every unit passes `systemd-analyze verify`. An install with
# another --prefix takes the files along.
#
#   install-tree.sh <build folder> <prefix> <bindir> <sysconfdir> <unit dir> <dbus services dir>
#
# <bindir> and <sysconfdir> are the full paths of the configuration, the two dirs relative to
# <prefix>. Prints one line a check and "N passed, N failed" at the end.
set -uo pipefail
build=$1 prefix=$2 bindir=$3 sysconfdir=$4 unitdir=$prefix/$5 servicesdir=$prefix/$6

passed=0 failed=0
check() {  # description, then the command that must succeed
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
  fi
}
# The file's octal mode.
mode() { stat -c %a "$1"; }
# The value of `key=` in a file, the first one.
value() { sed -n "s/^$2=//p" "$1" | head -n 1; }

work=$(mktemp -d /tmp/velmora-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
dest=$work/dest
if ! DESTDIR=$dest cmake --install "$build" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "0 passed, 1 failed"
  exit 1
fi

declare -A busNames=(
  [murrel]=com.velmora.common.Vuzaze1 [hestor]=com.velmora.common.Controller1
  [pellan]=com.velmora.common.Bluetooth1 [wendal]=com.velmora.common.System1
  [fiorin]=com.velmora.common.RemoteCamMonitor1)

for program in murrel hestor pellan wendal fiorin jaspet; do
  check "$bindir/$program is installed and executable" test -x "$dest$bindir/$program" -a -f "$dest$bindir/$program"
done

for daemon in "${!busNames[@]}"; do
  unit=$dest$unitdir/$daemon.service
  service=$dest$servicesdir/${busNames[$daemon]}.service
  check "$daemon.service is installed in $unitdir" test -f "$unit"
  check "$daemon.service starts $bindir/$daemon" test "$(value "$unit" ExecStart)" = "$bindir/$daemon"
  check "$daemon.service waits for ${busNames[$daemon]}" test "$(value "$unit" BusName)" = "${busNames[$daemon]}"
  check "$daemon.service keeps a watchdog" test -n "$(value "$unit" WatchdogSec)"
  check "$daemon.service has no configure placeholder left" bash -c "! grep -q @ '$unit'"
  check "${busNames[$daemon]}.service is installed in $servicesdir" test -f "$service"
  check "${busNames[$daemon]}.service names its bus name" test "$(value "$service" Name)" = "${busNames[$daemon]}"
  check "${busNames[$daemon]}.service runs $bindir/$daemon" test "$(value "$service" Exec)" = "$bindir/$daemon"
  check "${busNames[$daemon]}.service starts $daemon.service" test "$(value "$service" SystemdService)" = "$daemon.service"
done

key=$dest$sysconfdir/wendal/service-key
check "the service key is at $sysconfdir/wendal/service-key" test -f "$key"
check "the service key is readable by its owner only" test "$(mode "$key")" = 600
check "the service key ships without values" test -z "$(value "$key" master_key)$(value "$key" unit_key_label)"

# Nothing lands outside the prefix and the sysconfdir.
stray=$(cd "$dest" && find . -type f | sed 's|^\.||' | grep -v -e "^$prefix/" -e "^$sysconfdir/" || true)
check "nothing is installed outside $prefix and $sysconfdir: $stray" test -z "$stray"

# The units as systemd reads them, with the programs at their installed paths: in a mount
# namespace with the install laid over the prefix where that can be had, else in place (where the
# only complaint allowed is that the installed program is not at its path on this machine).
verify() {
  local unit=$prefix/${unitdir#"$prefix"/}/$1.service
  if [[ $overlay == yes ]]; then
    XDG_RUNTIME_DIR=$work/run unshare --mount --propagation private bash -c \
      'mount -t overlay overlay -o "lowerdir=$1$2:$2" "$2" && systemd-analyze verify --user "$3" 2>&1' \
      verify "$dest" "$prefix" "$unit"
  else
    (cd "$dest$unitdir" && XDG_RUNTIME_DIR=$work/run systemd-analyze verify --user "./$1.service" 2>&1) |
      grep -v -x "$1.service: Command $bindir/$1 is not executable: No such file or directory"
  fi
}
if command -v systemd-analyze >/dev/null; then
  mkdir -p -m 0700 "$work/run"
  overlay=no
  if [[ $(id -u) == 0 && -d $prefix ]] &&
    unshare --mount --propagation private mount -t overlay overlay -o "lowerdir=$dest$prefix:$prefix" "$prefix" \
      2>/dev/null; then
    overlay=yes
  fi
  for daemon in "${!busNames[@]}"; do
    out=$(verify "$daemon")
    check "systemd-analyze verify $daemon.service is clean: $out" test -z "$out"
  done
else
  echo "SKIPPED: systemd-analyze verify (no systemd-analyze on this machine)"
fi

# Another prefix at install time (into a DESTDIR too, so that a sysconfdir outside the prefix is
# not written on this machine): the files move with it. The service key moves too when the
# configured sysconfdir lies below the prefix (the default).
moved=$work/moved
other=/velmora-other-prefix
if DESTDIR=$moved cmake --install "$build" --prefix "$other" >"$work/moved.log" 2>&1; then
  check "--prefix moves the programs" test -x "$moved$other/${bindir#"$prefix"/}/murrel"
  check "--prefix moves the units" test -f "$moved$other/$5/murrel.service"
  if [[ $sysconfdir == "$prefix"/* ]]; then
    check "--prefix moves the service key" test -f "$moved$other/${sysconfdir#"$prefix"/}/wendal/service-key"
  fi
else
  cat "$work/moved.log"
  check "cmake --install --prefix works" false
fi

echo "$passed passed, $failed failed"
test "$failed" -eq 0
