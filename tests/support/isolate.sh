#!/usr/bin/env bash
# Usage: isolate.sh COMMAND [ARGS...] — runs COMMAND in a private mount and network namespace with its own
# /tmp (X sockets and locks, session buses), its own XDG_RUNTIME_DIR (the single-instance socket and lock), its
# own empty /run/user (the standard runtime folders, which a test makes as it needs them),
# its own folder of compiled X keymaps and its own loopback (the data service's port, abstract X sockets), so
# end-to-end tests can run side by side. Sets VELDRAKE_ISOLATED=1.
#
# A checkout or build folder under /tmp stays visible: the top folder under /tmp of the checkout, of the
# working folder (ctest runs tests in the build folder) and of every absolute argument is bound back into
# the private /tmp.
set -euo pipefail

keep=()
for path in "$(realpath -- "$(dirname "$0")/../..")" "$PWD" "$@"; do
  [[ $path == /* ]] || continue
  real=$(realpath -m -- "$path")
  [[ $real == /tmp/?* ]] || continue
  top=${real#/tmp/}
  top=${top%%/*}
  [ -d "/tmp/$top" ] || continue
  seen=
  for k in "${keep[@]}"; do [ "$k" != "$top" ] || seen=1; done
  [ -n "$seen" ] || keep+=("$top")
done

# As root the namespaces are made directly; anyone else gets them inside a user namespace of their own.
as_root=()
[ "$(id -u)" = 0 ] || as_root=(--map-root-user)
export VELDRAKE_ISOLATED=1
# In the namespace the shell stands in the old /tmp while the private one is mounted over it, so the
# folders to keep are still reached by their names relative to it (paths left as given: -c).
# Every namespace's X server is display :0 and compiles its keymap to a file named after that number in a
# folder the whole machine shares (/var/lib/xkb): servers starting side by side would take and delete each
# other's keymap and die, so that folder is private too.
exec unshare "${as_root[@]}" --mount --net -- sh -euc '
  cwd=$1 n=$2
  shift 2
  cd /tmp
  mount -t tmpfs -o mode=1777 tmpfs /tmp
  while [ "$n" -gt 0 ]; do
    mkdir "/tmp/$1"
    mount -c --rbind "$1" "/tmp/$1"
    shift
    n=$((n - 1))
  done
  [ ! -d /var/lib/xkb ] || mount -t tmpfs -o mode=0755 tmpfs /var/lib/xkb
  [ ! -d /run/user ] || mount -t tmpfs -o mode=0755 tmpfs /run/user
  mkdir -m 0700 /tmp/runtime
  export XDG_RUNTIME_DIR=/tmp/runtime
  ip link set lo up
  cd "$cwd"
  exec "$@"' isolate "$PWD" "${#keep[@]}" "${keep[@]}" "$@"
