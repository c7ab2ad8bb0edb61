#!/bin/sh
# An input that runs past the harness's limit ends, within the limit, as a finding: the engine ignores SIGALRM, so
# only the harness's own watchdog can end it. The job is held at its first data write (FCL_TEST_HOLD_AT on a FIFO that
# no one opens, so the hold never ends); the replay must abort, naming the limit, after about one second.
#   past-limit-test.sh REPLAY SEED SWITCHES(on|off)
set -u
replay=$1
seed=$2
if [ "$3" != on ]; then
    echo "skipped: this tree is built without the test switches (FCL_TEST_SWITCHES), so nothing can hold the job"
    exit 77
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/fcl-fuzz-limit.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/hold"
start=$(date +%s)
# The replay's scratch goes in this test's directory: an aborted input leaves it behind.
TMPDIR=$dir FCL_TEST_HOLD_AT="write:1:$dir/hold" timeout -s KILL 30 "$replay" --limit=1 "$seed" >"$dir/out" 2>&1
rc=$?
took=$(($(date +%s) - start))
cat "$dir/out"
# 134: ended by SIGABRT.
if [ "$rc" -ne 134 ] || ! grep -q "ran past its limit of 1 s," "$dir/out" || [ "$took" -gt 10 ]; then
    echo "FAILED: the held input should have been ended by the watchdog (exit $rc after $took s)"
    exit 1
fi
echo "passed: the held input was ended after $took s"
