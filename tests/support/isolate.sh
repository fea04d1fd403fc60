#!/usr/bin/env bash
# Usage: isolate.sh COMMAND [ARGS...] — runs COMMAND in a private mount and network namespace with its own
# /tmp (X sockets and locks, the single-instance socket, session buses) and its own loopback (the data
# service's port, abstract X sockets), so end-to-end tests can run side by side. Sets VELDRAKE_ISOLATED=1.
set -euo pipefail
# As root the namespaces are made directly; anyone else gets them inside a user namespace of their own.
as_root=()
[ "$(id -u)" = 0 ] || as_root=(--map-root-user)
export VELDRAKE_ISOLATED=1
exec unshare "${as_root[@]}" --mount --net -- \
  sh -c 'mount -t tmpfs -o mode=1777 tmpfs /tmp && ip link set lo up && exec "$@"' isolate "$@"
