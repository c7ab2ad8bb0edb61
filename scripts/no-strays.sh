#!/bin/sh
# no-strays.sh COMMAND...: runs COMMAND (the test suite) and fails when something it ran wrote outside the scratch
# directories: anywhere but the temporary directory, the devices, /proc and /sys, or in the checkout outside its
# build trees.
#
# As root, where mount namespaces and overlays can be made, COMMAND runs in a mount namespace of its own whose root is
# an overlay of the machine's, with the temporary directory, the devices, /proc, /sys and the checkout passed through
# to the machine: whatever else it makes, changes or removes lands in the overlay's upper layer, which only this run
# sees, and never reaches the machine. What a test wrote is found there however other programs change the same
# places meanwhile. (A folder a test makes only when it is missing is not made where a stray of an earlier run still
# stands: remove such strays before the run.)
# Elsewhere the places a stray would most likely go are compared before and after: the file-system root and the
# machine's usual folders, the user's home and state folders.
# Either way the checkout is compared before and after: files the tests made or removed outside the build trees
# (which .gitignore leaves out).
# Exit status: the command's, or 1 when it left strays and itself succeeded.
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
tmp=${TMPDIR:-/tmp}
home=${HOME:-/root}
state=${XDG_STATE_HOME:-$home/.local/state}

# One line per name directly under each place that exists.
places() {
    for place in / /etc /home /root /srv /mnt /opt /media /var/tmp "$home" "$home/.local" "$state" \
        "$state/fcl-restore"; do
        [ -d "$place" ] && find "$place" -mindepth 1 -maxdepth 1 -printf '%p\n' 2>/dev/null
    done
}

checkout() {
    git -C "$top" status --porcelain=v1 --untracked-files=all 2>/dev/null | sed "s|^...|$top/|"
}

# Run by `sh -c` in the new mount namespace: LAYER (an empty directory), TOP, TMP, the working directory, the file
# the upper layer's entries go to, then the command. The overlay's upper and work directories lie on a tmpfs of the
# namespace (an overlay refuses an upper directory inside its lower one).
# shellcheck disable=SC2016 # expanded by that shell
sandbox='set -e
layer=$1 top=$2 tmp=$3 cwd=$4 list=$5
shift 5
mount -n -t tmpfs fcl-strays "$layer"
mkdir "$layer/upper" "$layer/work" "$layer/root"
mount -n -t overlay fcl-strays -o "lowerdir=/,upperdir=$layer/upper,workdir=$layer/work" "$layer/root"
for dir in /proc /sys /dev /tmp "$tmp" "$top"; do
    mount -n --rbind "$dir" "$layer/root$dir"
done
cd "$layer/root"
mkdir .fcl-old-root
pivot_root . .fcl-old-root
umount -n -l /.fcl-old-root
rmdir /.fcl-old-root
cd "$cwd"
set +e
"$@"
status=$?
(cd "$layer/upper" && find . -mindepth 1 -exec stat -c "%f:%t:%T %n" {} +) >"$list"
exit "$status"'

before=$(mktemp) && after=$(mktemp) && layer=$(mktemp -d) && list=$(mktemp) || exit 2
trap 'rm -f "$before" "$after" "$list"; rmdir "$layer"' EXIT

contained=false
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && command -v pivot_root >/dev/null &&
    unshare --mount --propagation private sh -c "$sandbox" sh "$layer" "$top" "$tmp" "$PWD" "$list" true \
        2>/dev/null; then
    contained=true
fi

if $contained; then
    checkout | sort -u >"$before"
    unshare --mount --propagation private sh -c "$sandbox" sh "$layer" "$top" "$tmp" "$PWD" "$list" "$@"
    status=$?
    checkout | sort -u >"$after"
    # The upper layer holds each name written and the folders above it; a removed name is a character device 0:0
    # (mode 2000). Only the last name of each branch is reported.
    upper=$(awk '
        {
            kind[NR] = $1
            name[NR] = substr($0, length($1) + 3)
            for (above = name[NR]; sub(/\/[^\/]*$/, "", above) && above != "";) {
                holds[above] = 1
            }
        }
        END {
            for (i = 1; i <= NR; ++i) {
                if (!(name[i] in holds)) {
                    print (kind[i] == "2000:0:0" ? "gone:     " : "written:  ") name[i]
                }
            }
        }' "$list" | sort)
else
    { places && checkout; } | sort -u >"$before"
    "$@"
    status=$?
    { places && checkout; } | sort -u >"$after"
    upper=
fi
appeared=$(comm -13 "$before" "$after")
gone=$(comm -23 "$before" "$after")
if [ -n "$appeared" ] || [ -n "$gone" ] || [ -n "$upper" ]; then
    echo "no-strays: the tests changed names outside their scratch directories:" >&2
    [ -n "$upper" ] && printf '%s\n' "$upper" | sed 's/^/  /' >&2
    [ -n "$appeared" ] && printf '%s\n' "$appeared" | sed 's/^/  appeared: /' >&2
    [ -n "$gone" ] && printf '%s\n' "$gone" | sed 's/^/  gone:     /' >&2
    [ "$status" -eq 0 ] && status=1
fi
exit "$status"
