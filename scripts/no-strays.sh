#!/bin/sh
# no-strays.sh COMMAND...: runs COMMAND (the test suite) and fails when something it ran left or took away a name in
# the places a test that wrote outside its scratch directory would touch: the file-system root and the machine's
# usual folders, the user's home and state folders, and the checkout outside its build trees. The temporary
# directory (and /dev/shm) is not looked at: other programs make names there all the time, and every test's scratch
# lies in it.
# Exit status: the command's, or 1 when it left strays and itself succeeded.
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
home=${HOME:-/root}
state=${XDG_STATE_HOME:-$home/.local/state}

# One line per name directly under each place that exists.
snapshot() {
    for place in / /etc /home /root /srv /mnt /opt /media /var/tmp "$home" "$home/.local" "$state" \
        "$state/fcl-restore"; do
        [ -d "$place" ] && find "$place" -mindepth 1 -maxdepth 1 -printf '%p\n' 2>/dev/null
    done
    # The checkout: files the tests made or removed outside the build trees (which .gitignore leaves out).
    git -C "$top" status --porcelain=v1 --untracked-files=all 2>/dev/null | sed "s|^...|$top/|"
}

before=$(mktemp) && after=$(mktemp) || exit 2
trap 'rm -f "$before" "$after"' EXIT
snapshot | sort -u >"$before"
"$@"
status=$?
snapshot | sort -u >"$after"
appeared=$(comm -13 "$before" "$after")
gone=$(comm -23 "$before" "$after")
if [ -n "$appeared" ] || [ -n "$gone" ]; then
    echo "no-strays: the tests changed names outside their scratch directories:" >&2
    [ -n "$appeared" ] && printf '%s\n' "$appeared" | sed 's/^/  appeared: /' >&2
    [ -n "$gone" ] && printf '%s\n' "$gone" | sed 's/^/  gone:     /' >&2
    [ "$status" -eq 0 ] && status=1
fi
exit "$status"
