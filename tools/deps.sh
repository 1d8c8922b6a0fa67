# Sourced by run-demo and run-tests: makes sure the Debian packages of the
# pieces they build are there. As root (as in CI) it installs what is missing;
# otherwise it names the packages and stops.
#
#   mivo_need demo [tests] [bench] [fuzz] [hosts]
#
# demo   the door and its tools: a compiler, CMake and ncurses
# tests  GoogleTest, libvterm (the terminal the tests read the caller's
#        screen with), and the programs the end-to-end tests drive: tmux,
#        telnet, luit (a code page 437 terminal), man, and systemd's
#        systemd-socket-activate and systemd-analyze (the launcher's units)
# bench  Google Benchmark, and strace for the system call counts
# fuzz   clang with its libFuzzer runtime
# hosts  GlusterFS's server and client and iproute2, with which the
#        multi-host test (tests/multihost) makes a file server and two hosts
#        out of network namespaces (run as root; skipped otherwise)
MIVO_PACKAGES_demo="cmake make g++ libncurses-dev"
MIVO_PACKAGES_tests="pkg-config libgtest-dev libgmock-dev libvterm-dev tmux inetutils-telnet luit man-db systemd"
MIVO_PACKAGES_bench="libbenchmark-dev strace"
MIVO_PACKAGES_fuzz="clang libclang-rt-dev"
MIVO_PACKAGES_hosts="glusterfs-server glusterfs-client iproute2"

mivo_need() {
  local group p missing=""
  for group in "$@"; do
    eval "local packages=\$MIVO_PACKAGES_$group"
    for p in $packages; do
      dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
  done
  if [ -n "$missing" ]; then
    if [ "$(id -u)" = 0 ]; then
      echo "Installing:$missing"
      export DEBIAN_FRONTEND=noninteractive
      apt-get update -qq && apt-get install -y -qq $missing >/dev/null || { echo "apt-get install failed"; exit 1; }
    else
      echo "Missing Debian packages:$missing"
      echo "Install them with: sudo apt-get install$missing"
      exit 1
    fi
  fi
}

# The build and test jobs: every core, unless MIVO_JOBS says how many.
MIVO_JOBS=${MIVO_JOBS:-$(nproc 2>/dev/null || echo 2)}
