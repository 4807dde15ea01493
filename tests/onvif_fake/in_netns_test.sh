#!/usr/bin/env bash
# in_netns.sh: inside, a namespace of its own whose lo is up, carries
# multicast and routes 224.0.0.0/4 from 127.0.0.1; the command's exit status
# comes back; where no namespace can be made it skips (77) saying why, and
# fails (1) under CI=true instead.
set -u
in_netns=$1
failed=0
check() {
  if [[ $2 == 0 ]]; then
    echo "ok   $1"
  else
    echo "FAIL $1"
    echo "     $3"
    failed=1
  fi
}

inside=$("$in_netns" sh -c 'ip -o link show; ip route show 224.0.0.0/4' 2>&1)
status=$?
if [[ $status == 77 ]]; then
  echo "$inside"
  exit 77  # this machine makes none: nothing more to see here
fi
check "runs the command" "$status" "$inside"
[[ $(grep -c ': ' <<<"$inside") == 1 && $inside == *"1: lo: <LOOPBACK,MULTICAST,UP"* ]]
check "a namespace of its own: lo alone, up, multicast on" $? "$inside"
[[ $inside == *"224.0.0.0/4 dev lo scope link src 127.0.0.1"* ]]
check "224.0.0.0/4 routed on lo from 127.0.0.1" $? "$inside"

"$in_netns" sh -c 'exit 3'
[[ $? == 3 ]]
check "the command's exit status comes back" $? "another status"

# A machine without unshare: only bash and the tools the script needs besides.
tools=$(mktemp -d)
trap 'rm -rf "$tools"' EXIT
for t in bash id; do ln -s "$(command -v $t)" "$tools/$t"; done
message=$(env -i PATH="$tools" bash "$in_netns" true 2>&1)
status=$?
[[ $status == 77 && $message == *"cannot make a network namespace: unshare"* ]]
check "skips (77) where no namespace can be made, saying why" $? "$status: $message"
message=$(env -i PATH="$tools" CI=true bash "$in_netns" true 2>&1)
status=$?
[[ $status == 1 && $message == *"CI=true"* ]]
check "fails (1) instead under CI=true" $? "$status: $message"

exit $failed
