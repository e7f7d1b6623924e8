#!/bin/sh
# What runs inside: the Wine server set to end as soon as its last program has, the runner
# (request in, answer out through the run folder), then a short wait for any process but
# Wine's own services (a console window's host, say, whose window must be seen), then the
# server told to save the registry and end at once (TERM) instead of waiting for its services
# to wind down. A "stop" file in the run folder ends the run the same way, without the wait.
# The times of the steps go to "times".
# Arguments: the Wine loader, its server, the run folder inside, the runner inside, and how many
# 50 ms ticks the wait after the program may last (an uninstaller that hands its work to a copy
# of itself is waited for until the stop file).
wine=$1; server=$2; run=$3; runner=$4; settle=${5:-40}
services='bwrap|sh|cat|grep|sleep|date|wineserver|wineserver64|services.exe|winedevice.exe|plugplay.exe|svchost.exe|rpcss.exe|explorer.exe'
date +%s.%N >>"$run/times"
"$server" -p0
date +%s.%N >>"$run/times"
"$wine" "$runner" <"$run/request" >"$run/answer" &
pid=$!
while kill -0 "$pid" 2>/dev/null && [ ! -e "$run/stop" ]; do sleep 0.05; done
date +%s.%N >>"$run/times"
waited=0
while [ ! -e "$run/stop" ] && [ "$waited" -lt "$settle" ] &&
      cat /proc/[0-9]*/comm 2>/dev/null | grep -qvxE "$services"; do
  sleep 0.05; waited=$((waited + 1))
done
date +%s.%N >>"$run/times"
"$server" -k15
"$server" -w
date +%s.%N >>"$run/times"
