#!/bin/bash
# Hosts that end a few milliseconds after their first "OPEN_Driver", while the simulator's
# threads may still be starting. Under Wine a process that ends while one of its threads is
# being set up can crash in that thread after its exit code is set: the host's parent (a
# script, the capture's user) sees a segmentation fault instead of the host's status, about
# once in a hundred such hosts. So many hosts, each started by Wine directly, each checked by
# the exit status that Linux reports.
set -euo pipefail
wine_run=$1 prefix=$2 exe=$3 hosts=$4 work=$5
# A folder of its own, the program and its simulator copied in: the simulator tests write their
# settings beside their own copy while they run, and these hosts open with the defaults.
rm -rf "$work"
mkdir -p "$work"
cp "$exe" "$(dirname "$exe")/CCD_Driver.dll" "$work/"
cd "$work"
exe=./$(basename "$exe")
export WINEPREFIX="$prefix" WINEDEBUG=-all
# Once through wine-run: the prefix made and its server up, as for every other test.
"$wine_run" "$exe" --gtest_list_tests >/dev/null
child_done=42
failed=0
for ((i = 1; i <= hosts; i++)); do
    status=0
    SIMULATOR_TESTS_CHILD=open wine "$exe" </dev/null >/dev/null 2>&1 || status=$?
    if [ "$status" -ne "$child_done" ]; then
        echo "FAIL: host $i of $hosts ended with status $status (expected $child_done)"
        failed=$((failed + 1))
    fi
done
if [ "$failed" -ne 0 ]; then
    echo "$failed of $hosts hosts that ended right after their first open did not end as they meant"
    exit 1
fi
echo "$hosts hosts ended right after their first open, each with its own status"
