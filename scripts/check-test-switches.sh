#!/bin/sh
# Whether built code reads the tests' environment switches (FCL_TEST_...):
#   check-test-switches.sh on|off LIBRARY... -- OBJECTS
# The libraries must name some exactly when the tree was built with FCL_TEST_SWITCHES (on); the objects, compiled
# without it (a ';'-separated list, as CMake gives it), must name none. Prints what it found; fails on a mismatch.
set -u
[ $# -ge 3 ] || { echo "usage: $0 on|off LIBRARY... -- OBJECTS" >&2; exit 2; }
expect=$1
shift

names() {  # the test variables the file names, one a line
    grep -aoE 'FCL_TEST_[A-Z_]+' "$1" | sort -u
}

bad=0
libraries=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    libraries="$libraries $(names "$1" | tr '\n' ' ')"
    shift
done
[ $# -gt 0 ] && shift
if [ "$expect" = on ] && [ -z "$(echo $libraries)" ]; then
    echo "built with the switches, yet the libraries name no test variable"
    bad=1
elif [ "$expect" = off ] && [ -n "$(echo $libraries)" ]; then
    echo "built without the switches, yet the libraries name:" $libraries
    bad=1
fi

objects=$(printf '%s' "${1:-}" | tr ';' '\n')
[ -n "$objects" ] || { echo "no objects built without the switches" >&2; exit 2; }
for object in $objects; do
    found=$(names "$object")
    if [ -n "$found" ]; then
        echo "$object, built without the switches, names:" $found
        bad=1
    fi
done
[ "$bad" -eq 0 ] && echo "test variables read only with the switches (libraries:$libraries)"
exit "$bad"
