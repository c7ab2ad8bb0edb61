#!/bin/bash
# compare-behaviour.sh [-j JOBS] [--functions] REV_A REV_B: builds both revisions of this repository, runs the
# end-to-end corpus (tests/e2e) of each with the engine's log at level 3 and compares, case by case, the results files
# line by line and the logs thread by thread, line by line in order. Prints per group of cases (a test suite) "same" or
# the first difference, then how many cases were compared and left out; exits 1 on any difference, 2 when it cannot
# build or run.
#
# Each revision is cloned from this repository (never the caller's checkout) and built in
# ${COMPARE_DIR:-$TMPDIR/compare-behaviour}/<commit>/ (kept, so a second run reuses the build); one commit given twice
# is built once and its corpus run twice. What varies from run to run is masked: times, process and thread ids,
# addresses, job ids, scratch and build paths, durations and rates; a line's function and source line are left out
# (--functions keeps the function), since a refactoring moves lines between functions without changing what they say.
set -euo pipefail
export LC_ALL=C

jobs=6
functions=0
while [ $# -gt 0 ]; do
    case $1 in
    -j) jobs=$2; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    --functions) functions=1; shift ;;
    -h | --help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "compare-behaviour: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
if [ $# -ne 2 ]; then
    echo "usage: compare-behaviour.sh [-j JOBS] [--functions] REV_A REV_B" >&2
    exit 2
fi

# Cases whose log a clock or a kill decides: they are not run. One extended regular expression per line, matched
# against the whole ctest name, with why.
left_out_list() {
    cat <<'EOF'
EOF
}

repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
base=${COMPARE_DIR:-${TMPDIR:-/tmp}/compare-behaviour}
mkdir -p "$base"
base=$(cd "$base" && pwd -P)

resolve() {
    git -C "$repo" rev-parse --verify --quiet "$1^{commit}" || { echo "compare-behaviour: no commit $1" >&2; exit 2; }
}
sha_a=$(resolve "$1")
sha_b=$(resolve "$2")

# The clone and build tree of commit $1, built: the library, the tools and the end-to-end tests.
build_commit() {
    local sha=$1 dir=$base/${1:0:12}
    if [ ! -d "$dir/src/.git" ]; then
        rm -rf "$dir"
        git clone --quiet --no-checkout "$repo" "$dir/src"
    fi
    if ! git -C "$dir/src" cat-file -e "$sha^{commit}" 2>/dev/null; then
        git -C "$dir/src" fetch --quiet origin "$sha"
    fi
    git -C "$dir/src" -c advice.detachedHead=false checkout --quiet --force --detach "$sha"
    git -C "$dir/src" clean --quiet -fdx
    {
        cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON &&
            cmake --build "$dir/build" -j "$jobs" --target test_e2e fcl-pack fcl-restore fir fcl-holes
    } >"$dir/build.log" 2>&1 || {
        echo "compare-behaviour: building ${sha:0:12} failed; see $dir/build.log" >&2
        tail -20 "$dir/build.log" >&2
        exit 2
    }
}

left_out_regex() {
    left_out_list | sed -e 's/[[:space:]]*#.*//' -e '/^$/d' | paste -sd'|'
}

# Runs the corpus of commit $1 into run directory $2: $2/keep/<case>/ holds each case's results files and logs,
# $2/outcomes each case's ctest outcome.
run_corpus() {
    local build=$base/${1:0:12}/build run=$2 exclude
    exclude=$(left_out_regex)
    rm -rf "$run" "$base/tmp"
    mkdir -p "$run/keep" "$base/tmp"
    # One TMPDIR for every run, so that paths have the same length in both (long-path cases depend on it).
    (
        cd "$run"
        FCL_E2E_KEEP=$run/keep FCL_LOG_LEVEL=3 TMPDIR=$base/tmp \
            ctest --test-dir "$build" -L '^e2e$' ${exclude:+-E "^($exclude)\$"} -j "$jobs" --timeout 600 \
            >"$run/ctest.log" 2>&1 || true
    )
    rm -rf "$base/tmp"
    sed -n -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) \.*[* ]*([A-Za-z][A-Za-z ]*[a-z]).*/\1 \2/p' \
        "$run/ctest.log" | sed 's/ *$//' | sort >"$run/outcomes"
    if [ ! -s "$run/outcomes" ]; then
        echo "compare-behaviour: the corpus of ${1:0:12} ran no case; see $run/ctest.log" >&2
        exit 2
    fi
}

# What varies from run to run, masked, in text on standard input. $1: the build tree of the run.
mask() {
    sed -E \
        -e "s#$base/[0-9a-f]{12}/#<tree>/#g" \
        -e "s#$base/tmp/#<tmp>/#g" \
        -e 's#<tmp>/([A-Za-z0-9_-]+)\.[A-Za-z0-9]{6}#<tmp>/\1.XXXXXX#g' \
        -e 's/\b0x[0-9a-fA-F]{6,}\b/<addr>/g' \
        -e 's/\b(pid|PID|tid|thread|process)([ :=]+)[0-9]+/\1\2<id>/g' \
        -e 's#/2/[0-9]+/#/2/<job>/#g' \
        -e 's/\b(job|Job|jobId|JobId|job id|job ID)([ :=#]+)[0-9]+/\1\2<job>/g' \
        -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}[T ][0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?/<time>/g' \
        -e 's/\b[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?\b/<time>/g' \
        -e 's/\b[0-9]+(\.[0-9]+)? ?(ns|us|µs|ms|sec|secs|seconds|s|MB\/s|KB\/s|GB\/s|B\/s)\b/<dur>\2/g'
}

# A log in canonical form on standard output: each line "LEVEL TEXT" (or "LEVEL FUNCTION TEXT"), masked, grouped by
# the process and thread that wrote it in their order, the threads sorted by their lines so that their ids and the
# order they interleave in do not count.
canonical_log() {
    awk -v functions="$functions" '
        function flush_line() { if (have) { print key "\t" n++ "\t" line }; have = 0 }
        /^[0-9][0-9]\/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]\.[0-9][0-9][0-9] -?[0-9]+ [0-9]+ +-?[0-9]+ / {
            flush_line()
            rest = $0
            sub(/^[^ ]+ [^ ]+ /, "", rest)
            split(rest, f, " ")
            key = f[1] "." f[2]
            level = f[3]
            sub(/^-?[0-9]+ [0-9]+ +-?[0-9]+ /, "", rest)
            # The function (with its spaces) ends at the first ":LINE ".
            if (match(rest, /:[0-9]+( |$)/)) {
                fn = substr(rest, 1, RSTART - 1)
                text = substr(rest, RSTART + RLENGTH)
            } else {
                fn = "?"
                text = rest
            }
            line = "L" level " " (functions ? fn " | " : "") text
            have = 1
            next
        }
        # A line without the prefix continues the last one.
        { if (have) { line = line "\\n" $0 } else { key = "?"; line = $0; have = 1 } }
        END { flush_line() }
    ' | mask | sort -t $'\t' -k1,1 -k2,2n | awk -F '\t' '
        $1 != key { if (key != "") print block; key = $1; block = "" }
        { block = block (block == "" ? "" : "\036") $3 }
        END { if (key != "") print block }
    ' | sort | awk '{ n++; gsub("\036", "\n"); print "--- thread " n; print }'
}

# The kept files of a case, each as "<relative path masked>\t<path>", sorted.
kept_files() {
    (cd "$1" && find . -type f | sed 's#^\./##' | sort) | while IFS= read -r file; do
        printf '%s\t%s\n' "$(printf '%s' "$file" | mask)" "$1/$file"
    done
}

# Compares case $1 between the run directories $2 and $3; prints the first difference and answers 1 when there is one.
compare_case() {
    local name=$1 a=$2/keep/$1 b=$3/keep/$1 oa ob la lb
    oa=$(awk -v n="$name" '$1 == n { $1 = ""; print substr($0, 2) }' "$2/outcomes")
    ob=$(awk -v n="$name" '$1 == n { $1 = ""; print substr($0, 2) }' "$3/outcomes")
    if [ "$oa" != "$ob" ]; then
        echo "    $name: the case ${oa:-did not run} in A, ${ob:-did not run} in B"
        return 1
    fi
    la=$(if [ -d "$a" ]; then kept_files "$a" | cut -f1; fi)
    lb=$(if [ -d "$b" ]; then kept_files "$b" | cut -f1; fi)
    if [ "$la" != "$lb" ]; then
        echo "    $name: A keeps [$(echo $la)], B keeps [$(echo $lb)]"
        return 1
    fi
    local rel fa fb
    while IFS= read -r rel; do
        [ -n "$rel" ] || continue
        fa=$(kept_files "$a" | awk -F '\t' -v r="$rel" '$1 == r { print $2 }')
        fb=$(kept_files "$b" | awk -F '\t' -v r="$rel" '$1 == r { print $2 }')
        case $rel in
        *fclrestore.log*)
            canonical_log <"$fa" >"$work/a"
            canonical_log <"$fb" >"$work/b"
            ;;
        *)
            mask <"$fa" >"$work/a"
            mask <"$fb" >"$work/b"
            ;;
        esac
        if ! cmp -s "$work/a" "$work/b"; then
            echo "    $name: $rel differs, first at:"
            diff "$work/a" "$work/b" | awk '/^[0-9]/ { if (hunks++) exit } { print "      " substr($0, 1, 300) }' |
                head -12
            return 1
        fi
    done <<<"$la"
    return 0
}

start=$(date +%s)
echo "A ${sha_a:0:12} ($1), B ${sha_b:0:12} ($2); work in $base"
build_commit "$sha_a"
[ "$sha_b" = "$sha_a" ] || build_commit "$sha_b"
built=$(date +%s)
echo "built in $((built - start)) s"
run_corpus "$sha_a" "$base/run-a"
run_corpus "$sha_b" "$base/run-b"
ran=$(date +%s)
echo "corpus run twice in $((ran - built)) s"

work=$(mktemp -d "$base/compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
cut -d' ' -f1 "$base/run-a/outcomes" "$base/run-b/outcomes" | sort -u >"$work/cases"
# A group: the test suite, parameter prefix aside.
awk '{ g = $1; sub(/\..*/, "", g); sub(/.*\//, "", g); print g "\t" $1 }' "$work/cases" | sort -s -k1,1 >"$work/groups"
compared=0
differing=0
groups_differing=0
for group in $(cut -f1 "$work/groups" | uniq); do
    count=0
    report=""
    while IFS= read -r name; do
        count=$((count + 1))
        if ! out=$(compare_case "$name" "$base/run-a" "$base/run-b"); then
            differing=$((differing + 1))
            [ -n "$report" ] || report=$out
        fi
    done < <(awk -F '\t' -v g="$group" '$1 == g { print $2 }' "$work/groups")
    compared=$((compared + count))
    if [ -z "$report" ]; then
        printf '%-40s same (%d cases)\n' "$group" "$count"
    else
        groups_differing=$((groups_differing + 1))
        printf '%-40s DIFFERS\n%s\n' "$group" "$report"
    fi
done

exclude=$(left_out_regex)
left_out=0
if [ -n "$exclude" ]; then
    left_out=$(ctest --test-dir "$base/${sha_a:0:12}/build" -N -L '^e2e$' -R "^($exclude)\$" |
        sed -n 's/^Total Tests: //p')
fi
echo "cases compared: $compared; left out: ${left_out:-0} (a clock or a kill decides their log; list in $0)"
echo "cases that differ: $differing in $groups_differing groups; $(($(date +%s) - start)) s in all"
[ "$differing" -eq 0 ]
