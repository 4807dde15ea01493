#!/usr/bin/env bash
# Runs a command in a network namespace of its own whose loopback carries
# multicast, as WS-Discovery needs, without touching the machine's network:
#
#   in_netns.sh CMD ARGS...
#
# Inside: lo up, multicast on, 224.0.0.0/4 routed on lo from 127.0.0.1 (so
# a probe leaves with a source address a reply can go back to).
# When no namespace can be made it says why and exits 77, CTest's skip code;
# under CI (CI=true) it exits 1 instead, so those tests never go unrun there.
set -euo pipefail

if (($# == 0)); then
  echo "usage: in_netns.sh CMD ARGS..." >&2
  exit 2
fi

cannot() {
  echo "in_netns: cannot make a network namespace: $*" >&2
  if [[ ${CI:-} == true ]]; then
    echo "in_netns: CI=true, so this is a failure, not a skip" >&2
    exit 1
  fi
  echo "in_netns: skipped" >&2
  exit 77
}

if [[ ${ORVIKA_IN_NETNS:-} == inside ]]; then
  unset ORVIKA_IN_NETNS
  ip link set lo up || cannot "ip link set lo up failed"
  ip link set lo multicast on || cannot "ip link set lo multicast on failed"
  ip route add 224.0.0.0/4 dev lo src 127.0.0.1 || cannot "no multicast route on lo"
  exec "$@"
fi

command -v unshare >/dev/null || cannot "unshare (util-linux) is not installed"
command -v ip >/dev/null || cannot "ip (iproute2) is not installed"

# Root makes a plain one; anyone else one inside a user namespace of their
# own, where the kernel allows those.
if [[ $(id -u) -eq 0 ]]; then
  flags=(-n)
else
  flags=(-r -n)
fi
why=$(unshare "${flags[@]}" true 2>&1) || cannot "unshare ${flags[*]}: ${why:-failed}"

ORVIKA_IN_NETNS=inside exec unshare "${flags[@]}" "$0" "$@"
