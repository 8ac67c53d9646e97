#!/bin/sh
# Runs an end-to-end test program in a network namespace of its own, made
# with a user namespace so no privilege is needed: only loopback, brought up,
# with a second local address 10.77.0.2. Two viewers on this one machine then
# reach the server from two addresses (127.0.0.1 and 10.77.0.2), as two
# machines would, and no port of the machine is touched. Where user
# namespaces are not allowed the program runs as it is, and the tests that
# need the second address say they are skipped.
if unshare -Urn true 2>/dev/null; then
  exec unshare -Urn sh -c 'ip link set lo up && ip addr add 10.77.0.2/32 dev lo && exec "$@"' \
       netns_run "$@"
fi
exec "$@"
