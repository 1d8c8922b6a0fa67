# Two hosts that share one GlusterFS volume, made on this machine out of
# network namespaces, for the test and the bench that run doors on several
# hosts. Sourced; needs root, /dev/fuse, iproute2 and Debian's glusterfs
# packages.
#
#   gluster_hosts_usable        says why the hosts cannot be made (status 1)
#   gluster_hosts_up WORK       makes them in the empty directory WORK
#   gluster_hosts_down          takes away everything gluster_hosts_up made,
#                               however far it got; safe to call twice
#
# The server is a namespace of its own (WORK's name "srv"), with a bridge
# that holds its address; each host ("a", "b") is a namespace joined to that
# bridge by a veth pair. glusterd runs in the server's namespace, bound to
# its address, in mount and PID namespaces of its own: its state, sockets
# and logs stay under WORK, and the brick processes it starts end with it.
# Each host's FUSE client runs in the host's network namespace and mounts
# the volume on WORK/mnt-a or WORK/mnt-b, where every program on this machine
# sees it: a door started there is a node of that host.
#
# After gluster_hosts_up:
#   GLUSTER_MOUNTS   the two mount points, host a's first
#   GLUSTER_BRICK    the brick's directory (what the volume holds, read
#                    straight from the server's disk)
#   GLUSTER_VOLUME   the volume's name
#
# Settings, from the environment:
#   GLUSTER_VOLUME_SETTINGS  "option value" pairs set on the volume before it
#                            starts (default: the ones the README asks for;
#                            "none" keeps GlusterFS's defaults)
#   GLUSTER_MOUNT_OPTIONS    more options for each host's client (default:
#                            none)

GLUSTER_SERVER_ADDRESS=10.77.0.1
GLUSTER_VOLUME=wall

gluster_hosts_usable() {
  local p
  [ "$(id -u)" = 0 ] || { echo "needs root (network namespaces and FUSE mounts)"; return 1; }
  [ -c /dev/fuse ] || { echo "no /dev/fuse on this machine"; return 1; }
  for p in ip nsenter unshare mountpoint glusterd gluster glusterfs; do
    command -v "$p" >/dev/null 2>&1 || { echo "$p is not installed (tools/deps.sh installs it)"; return 1; }
  done
  # A namespace that cannot be made says so here, not halfway through.
  local probe="walltalk-probe-$$"
  ip netns add "$probe" 2>/dev/null || { echo "network namespaces cannot be made here"; return 1; }
  ip netns del "$probe"
  unshare --mount --pid --fork true 2>/dev/null || { echo "mount and PID namespaces cannot be made here"; return 1; }
}

# The gluster command-line tool, in glusterd's mount and PID namespaces
# (where it keeps its files under WORK too), talking to our glusterd through
# its socket.
gluster_cli() {
  [ -n "$gluster_glusterd_pid" ] || return 1
  nsenter --target="$gluster_glusterd_pid" --mount --pid \
    gluster --mode=script --glusterd-sock="$gluster_work/glusterd.socket" \
    --log-file="$gluster_work/log/cli.log" "$@"
}

# glusterd's process number: the only child of the unshare that started it.
gluster_find_glusterd() {
  gluster_glusterd_pid=$(cat "/proc/$gluster_unshare_pid/task/$gluster_unshare_pid/children" 2>/dev/null)
  gluster_glusterd_pid=${gluster_glusterd_pid% }
  [ -n "$gluster_glusterd_pid" ]
}

# Waits up to $2 tenths of a second for the command in $1 to succeed.
gluster_wait_for() {
  local i
  for ((i = 0; i < $2; i++)); do
    eval "$1" && return 0
    sleep 0.1
  done
  return 1
}

# What a run holds is written down in WORK/held as it is taken ("owner",
# "pid", "namespace" and "mount" lines), so that a run that was killed
# before it could clean up is cleaned up by the next one.
gluster_hold() {
  echo "$1 $2" >>"$gluster_work/held"
}

# Takes away what runs whose owner has gone left behind in the directories
# beside WORK: their mounts, their processes (only those that still name
# the run's directory) and their namespaces.
gluster_sweep() {
  local held dir kind what owner
  for held in "$(dirname "$gluster_work")"/walltalk-multihost.*/held; do
    [ -f "$held" ] || continue
    dir=$(dirname "$held")
    [ "$dir" = "$gluster_work" ] && continue
    owner=$(sed -n 's/^owner //p' "$held")
    [ -n "$owner" ] && gluster_alive "$owner" && continue
    echo "Cleaning up after an earlier run that was killed: $dir"
    while read -r kind what; do
      case $kind in
        mount) gluster_is_mounted "$what" && umount -l "$what" ;;
        pid) tr '\0' ' ' <"/proc/$what/cmdline" 2>/dev/null | grep -qF "$dir" && kill -KILL "$what" ;;
      esac
    done <"$held"
    while read -r kind what; do
      [ "$kind" = namespace ] && ip netns del "$what" 2>/dev/null
    done <"$held"
    # Its list stays until nothing is mounted there any more.
    grep -qF " $dir/" /proc/self/mounts || rm -rf "$dir"
  done
}

gluster_hosts_up() {
  gluster_work=$1
  gluster_tag="walltalk-gl$$"
  gluster_namespaces=()
  gluster_client_pids=()
  gluster_mounted=()
  gluster_unshare_pid=""
  gluster_glusterd_pid=""
  local w=$gluster_work ns host i=2

  mkdir -p "$w/run/gluster" "$w/lib" "$w/log" "$w/brick" || return 1
  gluster_hold owner $$
  gluster_sweep
  # The package's hook scripts and option groups; glusterd's state is WORK's.
  local d
  for d in groups hooks; do
    [ -d "/var/lib/glusterd/$d" ] && cp -r "/var/lib/glusterd/$d" "$w/lib/"
  done

  for ns in srv a b; do
    ip netns add "$gluster_tag-$ns" || return 1
    gluster_namespaces+=("$gluster_tag-$ns")
    gluster_hold namespace "$gluster_tag-$ns"
  done
  local srv="$gluster_tag-srv"
  ip -n "$srv" link set lo up
  ip -n "$srv" link add br0 type bridge
  ip -n "$srv" addr add "$GLUSTER_SERVER_ADDRESS/24" dev br0
  ip -n "$srv" link set br0 up
  for host in a b; do
    ip -n "$srv" link add "to-$host" type veth peer name eth0 netns "$gluster_tag-$host" || return 1
    ip -n "$srv" link set "to-$host" master br0
    ip -n "$srv" link set "to-$host" up
    ip -n "$gluster_tag-$host" addr add "10.77.0.$i/24" dev eth0
    ip -n "$gluster_tag-$host" link set eth0 up
    ip -n "$gluster_tag-$host" link set lo up
    i=$((i + 1))
  done

  cat >"$w/glusterd.vol" <<EOF
volume management
    type mgmt/glusterd
    option working-directory $w/lib
    option transport-type socket
    option transport.socket.bind-address $GLUSTER_SERVER_ADDRESS
    option transport.socket.listen-port 24007
    option glusterd-sockfile $w/glusterd.socket
    option ping-timeout 0
    option event-threads 1
end-volume
EOF
  # glusterd is the first process of its PID namespace: when it goes, the
  # brick processes go with it; and unshare, which waits for it, takes it
  # along when unshare itself is killed. /run, glusterd's directory and the
  # log directory are WORK's own in its mount namespace.
  nsenter --net="/run/netns/$srv" \
    unshare --mount --propagation private --pid --fork --kill-child \
    sh -c "mount --bind '$w/run' /run && mount --bind '$w/log' /var/log/glusterfs &&
           mount --bind '$w/lib' /var/lib/glusterd &&
           mount -t proc proc /proc && exec glusterd -N -f '$w/glusterd.vol' -l '$w/log/glusterd.log'" \
    </dev/null >"$w/log/glusterd.out" 2>&1 &
  gluster_unshare_pid=$!
  gluster_hold pid "$gluster_unshare_pid"
  gluster_wait_for "gluster_find_glusterd && [ -S '$w/glusterd.socket' ] && gluster_cli volume list >/dev/null 2>&1" 100 ||
    { echo "glusterd did not start (see $w/log/glusterd.log)"; return 1; }
  gluster_hold pid "$gluster_glusterd_pid"

  gluster_cli volume create "$GLUSTER_VOLUME" "$GLUSTER_SERVER_ADDRESS:$w/brick" force >/dev/null || return 1
  local settings=${GLUSTER_VOLUME_SETTINGS-performance.quick-read off client.strict-locks on}
  [ "$settings" = none ] && settings=""
  set -- $settings
  while [ $# -ge 2 ]; do
    gluster_cli volume set "$GLUSTER_VOLUME" "$1" "$2" >/dev/null || return 1
    shift 2
  done
  gluster_cli volume start "$GLUSTER_VOLUME" >/dev/null || return 1

  GLUSTER_MOUNTS=()
  for host in a b; do
    mkdir -p "$w/mnt-$host"
    # Only the client's network is the host's: its mount is in this
    # machine's mount namespace, where the doors see it.
    nsenter --net="/run/netns/$gluster_tag-$host" \
      glusterfs -N --volfile-server="$GLUSTER_SERVER_ADDRESS" --volfile-id="$GLUSTER_VOLUME" \
      --log-file="$w/log/mnt-$host.log" ${GLUSTER_MOUNT_OPTIONS:-} "$w/mnt-$host" \
      </dev/null >"$w/log/mnt-$host.out" 2>&1 &
    gluster_client_pids+=($!)
    gluster_mounted+=("$w/mnt-$host")
    gluster_hold pid $!
    gluster_hold mount "$w/mnt-$host"
    GLUSTER_MOUNTS+=("$w/mnt-$host")
  done
  for host in a b; do
    gluster_wait_for "mountpoint -q '$w/mnt-$host'" 100 ||
      { echo "host $host could not mount the volume (see $w/log/mnt-$host.log)"; return 1; }
  done
  GLUSTER_BRICK="$w/brick"
}

gluster_hosts_down() {
  local m pid i ns
  # The mounts first: nothing is left to write to the volume.
  for m in "${gluster_mounted[@]}"; do
    gluster_is_mounted "$m" || continue
    umount "$m" 2>/dev/null || { sleep 1; umount "$m" 2>/dev/null; } || umount -l "$m"
  done
  gluster_mounted=()
  for pid in "${gluster_client_pids[@]}"; do
    gluster_stop_pid "$pid"
  done
  gluster_client_pids=()
  if [ -n "${gluster_unshare_pid:-}" ]; then
    gluster_cli volume stop "$GLUSTER_VOLUME" >/dev/null 2>&1
    # glusterd is asked to end first; when it does not, unshare is killed,
    # which kills glusterd, and with it its whole PID namespace.
    [ -n "$gluster_glusterd_pid" ] && kill -TERM "$gluster_glusterd_pid" 2>/dev/null
    gluster_wait_for "! gluster_alive $gluster_unshare_pid" 50 || kill -KILL "$gluster_unshare_pid" 2>/dev/null
    wait "$gluster_unshare_pid" 2>/dev/null
    gluster_unshare_pid=""
    gluster_glusterd_pid=""
  fi
  for ns in "${gluster_namespaces[@]}"; do
    ip netns del "$ns" 2>/dev/null
  done
  gluster_namespaces=()
}

# Whether something is mounted on $1 (even a mount whose client has gone,
# which mountpoint cannot tell).
gluster_is_mounted() {
  awk -v m="$1" '$2 == m { found = 1 } END { exit !found }' /proc/self/mounts
}

# Whether process $1 runs (an ended child not yet waited for does not).
gluster_alive() {
  local state
  state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$1/status" 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ]
}

# Ends one process we started: it is given 5 s after the unmount to go by
# itself, then asked, then killed.
gluster_stop_pid() {
  if ! gluster_wait_for "! gluster_alive $1" 50; then
    kill -TERM "$1" 2>/dev/null
    gluster_wait_for "! gluster_alive $1" 20 || kill -KILL "$1" 2>/dev/null
  fi
  wait "$1" 2>/dev/null
}
