#!/usr/bin/env bash
# Nodes on two hosts sharing one wall on GlusterFS: the volume is served
# from a network namespace of its own and mounted by two others, the two
# hosts; the door program lives on local disk with a link to it in the
# shared door directory, as the README's "Nodes on several hosts" sets it
# up. Rounds of 6 callers per host press Enter at the same moment; after
# each, every line is on the wall once and every view of the wall agrees
# (tests/multihost/rounds/saves_at_once_test.cpp).
#
# Usage: gluster_wall_test.sh WALLTALK SAVES_AT_ONCE
# Exit code 77 (with the reason) where the hosts cannot be made here: no
# root, no /dev/fuse, no namespaces or no GlusterFS.
#
# GLUSTER_VOLUME_SETTINGS and GLUSTER_MOUNT_OPTIONS (see gluster_hosts.sh)
# try other settings; MIVO_MULTIHOST_ROUNDS and MIVO_MULTIHOST_CALLERS
# other rounds.
set -u
door=$1
saves=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/gluster_hosts.sh"

if ! why=$(gluster_hosts_usable); then
  echo "Skipped: two GlusterFS hosts cannot be made here: $why"
  exit 77
fi

work=$(mktemp -d /tmp/walltalk-multihost.XXXXXX)
# Whatever happens from here on, every process started is stopped, every
# mount and namespace taken away.
finish() {
  local status=$?
  trap - EXIT INT TERM HUP
  gluster_hosts_down
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Where a run went wrong, what GlusterFS said about it: the hosts' clients
# and the brick (and glusterd, when the volume could not be made).
show_logs() {
  local log
  for log in "$@" "$work"/log/mnt-*.log "$work"/log/bricks/*.log; do
    [ -f "$log" ] || continue
    echo "--- ${log#"$work"/}: its errors and warnings"
    grep -E '\] (E|W) \[' "$log" | grep -vE 'ulimit|max open fd' | tail -n 15
  done
}

if ! gluster_hosts_up "$work"; then
  echo "The GlusterFS hosts could not be made."
  show_logs "$work/log/glusterd.log"
  exit 1
fi

# The program on each host's local disk, a link to it in the shared
# directory: a door's program never lives on the volume, whose client may go
# away under it.
door=$(realpath "$door")
mkdir "${GLUSTER_MOUNTS[0]}/door"
ln -s "$door" "${GLUSTER_MOUNTS[0]}/door/walltalk"

MIVO_MULTIHOST_DOORS="${GLUSTER_MOUNTS[0]}/door:${GLUSTER_MOUNTS[1]}/door" \
MIVO_MULTIHOST_BRICK="$GLUSTER_BRICK/door" \
MIVO_MULTIHOST_WORK="$work/nodes" \
  timeout --kill-after=10 400 "$saves"
status=$?
[ "$status" = 0 ] || show_logs
exit "$status"
