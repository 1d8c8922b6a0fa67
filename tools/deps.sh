# Sourced by run-tests and run-demo: makes sure the Debian packages the build
# needs are there. As root (as in CI) it installs what is missing; otherwise
# it names the packages and stops.
MIVO_PACKAGES="cmake make g++ pkg-config libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev clang libclang-rt-14-dev python3 tmux hyperfine inetutils-telnet strace"
mivo_missing=""
for p in $MIVO_PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || mivo_missing="$mivo_missing $p"
done
if [ -n "$mivo_missing" ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "Installing:$mivo_missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq $mivo_missing >/dev/null || { echo "apt-get install failed"; exit 1; }
  else
    echo "Missing Debian packages:$mivo_missing"
    echo "Install them with: sudo apt-get install$mivo_missing"
    exit 1
  fi
fi
MIVO_JOBS=$(nproc 2>/dev/null || echo 2)
