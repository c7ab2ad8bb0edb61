#!/bin/bash
# compare-behaviour.sh [-j JOBS] [--functions] [--again] [--all] REV_A REV_B: builds both revisions of this repository,
# runs the end-to-end corpus (tests/e2e) of each with the engine's log at level 3 and compares, case by case, the results files
# line by line and the logs thread by thread, line by line in order. Prints per group of cases (a test suite) "same" or
# the first difference, then how many cases were compared and left out; exits 1 on any difference, 2 when it cannot
# build or run.
#
# Each revision is cloned from this repository (never the caller's checkout) and built in
# ${COMPARE_DIR:-$TMPDIR/compare-behaviour}/<commit>/ (kept, so a second run reuses the build); one commit given twice
# is built once and its corpus run twice. What varies from run to run is masked: times, process and thread ids,
# addresses, job ids, scratch and build paths, durations and rates; a line's function and source line are left out
# (--functions keeps the function), since a refactoring moves lines between functions without changing what they say.
# --again compares the runs the last call left, without building or running; --all shows every case that differs.
set -euo pipefail
export LC_ALL=C

jobs=6
functions=0
again=0
all=0
while [ $# -gt 0 ]; do
    case $1 in
    -j) jobs=$2; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    --functions) functions=1; shift ;;
    --again) again=1; shift ;;
    --all) all=1; shift ;;
    -h | --help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "compare-behaviour: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
if [ $# -ne 2 ]; then
    echo "usage: compare-behaviour.sh [-j JOBS] [--functions] [--again] [--all] REV_A REV_B" >&2
    exit 2
fi

# Cases whose log a clock or a kill decides: they are not run. One extended regular expression per line, matched
# against the whole ctest name, with why.
left_out_list() {
    cat <<'EOF'
.*Faults\.(TheFirLeavingMidStream|AStopInTheMiddleOfAFile|AKilledHost).*  # cut by a kill or a stop at a moment
HostUse\.(AnInterruptStops|ASecondInterrupt).*                           # interrupted while it runs
HostUse\.AListeningHostTimesTheJob.*                                     # its FIR killed after a wait
RestartEndToEnd\.(AJobKilledWhileWriting|APlainRunAfterACutJob).*        # killed in the middle of a file
Cuts/CutJob\..*                                                          # killed at a set step: lines still waiting vary
SyncRestore\.SecondJobWaitsForTheScanLock.*                              # waits on a lock as long as it is held
# A thread changes the destination over and over while the job runs.
Rows/Corpus\.NothingOutsideChangesAndNothingIsLostUnreported/(DirectorySwappedForALinkDuringTheJob|HardLinkPlantedAtAnItemsNameDuringTheJob|ParentRemovedAndMadeAgainBeforeItsFile|ParentRemovedAndMadeAgainBetweenItsItems|ParentReplacedByALinkBetweenItsItems)_.*
EOF
}

# Log lines whose presence or place a clock decides, taken out of every log before comparing: one extended regular
# expression a line, with why.
racy_lines() {
    cat <<'EOF'
 Restore head:  # the restore head's answers are logged when the data mover's threads get to them
 Data mover: closing  # when a job fails, its stop may come before the data mover closes the archive file
EOF
}

repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
# The first digits of the clock in seconds: a number of ten digits (or thirteen, in milliseconds) that starts with them
# is a time of this run (the archives' times are years old).
now=$(date +%s | cut -c1-3)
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

# What varies from run to run, masked, in text on standard input: among others times of the run (job ids are made of
# them), the inode numbers of the source tree
# in names the packer makes, the device and inode a job names its media directory by, and the counters of the job's sessions, queue and reader, which follow the clock (the
# counters of the item path stay exact).
mask() {
    sed -E \
        -e "s#$base/[0-9a-f]{12}/#<tree>/#g" \
        -e "s#$base/tmp/#<tmp>/#g" \
        -e 's#/([A-Za-z0-9_-]+)\.[A-Za-z0-9]{6}\b#/\1.XXXXXX#g' \
        -e 's/\b0x[0-9a-fA-F]{6,}\b/<addr>/g' \
        -e "s/\\b$now[0-9]{7}([0-9]{3})?\\b/<now>/g" \
        -e 's#(__WZHardLink@-@-Files__/|\.fcl-long-path-)[0-9]+#\1<inode>#g' \
        -e 's/\(device [0-9]+, inode [0-9]+\)/(device <n>, inode <inode>)/g' \
        -e 's/(counter \[(sendMsgToRestHead|recvRestMsgs|Read recvRestMsgs|RestQue Msg Wait|Slot Wait|sendMsgToFIR|Send sendMsgToFIR|readPipeline|NetworkRead)\]) count [0-9]+ cancelled [0-9]+ time ([^ ]+ s|[^ ]+) bytes [0-9]+/\1 count <n> cancelled <n> time <dur>s bytes <n>/' \
        -e 's/\b(pid|PID|tid|thread|process)([ :=]+)[0-9]+/\1\2<id>/g' \
        -e 's#/2/[0-9]+/#/2/<job>/#g' \
        -e 's#/job-[0-9]{8}-[0-9]{6}-[A-Za-z0-9]{6}\b#/job-<time>#g' \
        -e 's/\b(job|Job|jobId|JobId|job id|job ID)([ :=#]+)[0-9]+/\1\2<job>/g' \
        -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}[T ][0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?/<time>/g' \
        -e 's/\b[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?\b/<time>/g' \
        -e 's/\b[0-9]+(\.[0-9]+)? ?(ns|us|µs|ms|sec|secs|seconds|s|MB\/s|KB\/s|GB\/s|B\/s)\b/<dur>\2/g'
}

# A log in canonical form on standard output: each line "LEVEL TEXT" (or "LEVEL FUNCTION | TEXT"), masked, grouped by
# the process and thread that wrote it in their order; processes in the order they first wrote, the threads of each
# sorted by their lines, so that ids and the order threads interleave in do not count.
canonical_log() {
    awk -v functions="$functions" '
        function flush_line() { if (have) { print key "\t" n++ "\t" line }; have = 0 }
        function process(pid) { if (!(pid in ordinal)) ordinal[pid] = ++processes; return sprintf("%04d", ordinal[pid]) }
        /^[0-9][0-9]\/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]\.[0-9][0-9][0-9] -?[0-9]+ [0-9]+ +-?[0-9]+ / {
            flush_line()
            rest = $0
            sub(/^[^ ]+ [^ ]+ /, "", rest)
            split(rest, f, " ")
            key = process(f[1]) "." f[2]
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
    ' | grep -v -E -f <(racy_lines | sed -e 's/[[:space:]]*#.*//' -e '/^$/d') | mask |
        sort -t $'\t' -k1,1 -k2,2n >"$work/lines"
    # Each thread to a file of its own, listed with what orders it: its process, first line, length and digest.
    rm -rf "$work/threads"
    mkdir "$work/threads"
    awk -F '\t' -v dir="$work/threads" '
        $1 != key { if (key != "") close(file); key = $1; file = dir "/" key; first[key] = $3; gsub(/\t/, " ", first[key]) }
        { print $3 >file; count[key]++ }
        END { for (k in count) print k "\t" substr(k, 1, 4) "\t" first[k] "\t" count[k] }
    ' "$work/lines" >"$work/threads.list"
    [ -s "$work/threads.list" ] || return 0
    (cd "$work/threads" && md5sum -- *) | awk '
        NR == FNR { digest[$2] = $1; next }
        { split($0, f, "\t"); print f[2] "\t" f[3] "\t" f[4] "\t" digest[f[1]] "\t" f[1] }
    ' - "$work/threads.list" | sort | awk -F '\t' -v dir="$work/threads" '{
        print "--- process " ($1 + 0) ", thread " NR
        file = dir "/" $5
        while ((getline line < file) > 0) print line
        close(file)
    }'
}

# The kept files of directory $1 (none when it is missing), each as "<relative path masked>\t<path>". Paths that the
# mask makes alike are told apart by their rank in the order their jobs ran: the job id of a results file's path, the
# time of a log's first line. A log's older parts (fclrestore.log.1, .2), cut off where the clock had it written out,
# are read with it.
kept_files() {
    [ -d "$1" ] || return 0
    (cd "$1" && find . -type f ! -name 'fclrestore.log.[12]' | sed 's#^\./##' | sort) >"$work/names"
    mask <"$work/names" | paste - "$work/names" | awk -F '\t' -v dir="$1" '{
        when = $2
        if (match($2, /\/2\/[0-9]+\//)) {
            when = substr($2, RSTART + 3, RLENGTH - 4)
        } else if ((getline line < (dir "/" $2)) > 0) {
            when = substr(line, 1, 18)
        }
        close(dir "/" $2)
        print $1 "\t" when "\t" $2
    }' | sort -t $'\t' -k1,1 -k2,2 | awk -F '\t' -v dir="$1" '{ n = ++seen[$1]; print $1 (n > 1 ? " #" n : "") "\t" dir "/" $3 }'
}

# Compares case $1 between the run directories $2 and $3; prints the first difference and answers 1 when there is one.
compare_case() {
    # The fixture names a case's folder after the test with each '/' of a parameterised name as '-'.
    local name=$1 a=$2/keep/${1//\//-} b=$3/keep/${1//\//-} oa ob la lb
    oa=$(awk -v n="$name" '$1 == n { $1 = ""; print substr($0, 2) }' "$2/outcomes")
    ob=$(awk -v n="$name" '$1 == n { $1 = ""; print substr($0, 2) }' "$3/outcomes")
    if [ "$oa" != "$ob" ]; then
        echo "    $name: the case ${oa:-did not run} in A, ${ob:-did not run} in B"
        return 1
    fi
    kept_files "$a" >"$work/files-a"
    kept_files "$b" >"$work/files-b"
    la=$(cut -f1 "$work/files-a")
    lb=$(cut -f1 "$work/files-b")
    if [ "$la" != "$lb" ]; then
        echo "    $name: A keeps [$(echo $la)], B keeps [$(echo $lb)]"
        return 1
    fi
    local rel fa fb
    while IFS=$'\t' read -r rel fa && IFS=$'\t' read -r _ fb <&3; do
        case $rel in
        *fclrestore.log*)
            cat "$fa".[12] "$fa" 2>/dev/null | canonical_log >"$work/a" || true
            cat "$fb".[12] "$fb" 2>/dev/null | canonical_log >"$work/b" || true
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
    done <"$work/files-a" 3<"$work/files-b"
    return 0
}

# One function read whole before it runs, so that editing this file meanwhile cannot change a run.
main() {
    start=$(date +%s)
    echo "A ${sha_a:0:12} ($1), B ${sha_b:0:12} ($2); work in $base"
    if [ "$again" -eq 0 ]; then
        build_commit "$sha_a"
        [ "$sha_b" = "$sha_a" ] || build_commit "$sha_b"
        built=$(date +%s)
        echo "built in $((built - start)) s"
        run_corpus "$sha_a" "$base/run-a"
        run_corpus "$sha_b" "$base/run-b"
        echo "corpus run twice in $(($(date +%s) - built)) s"
    fi

    work=$(mktemp -d "$base/compare.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    exclude=$(left_out_regex)
    cut -d' ' -f1 "$base/run-a/outcomes" "$base/run-b/outcomes" | sort -u |
        { grep -v -E "^(${exclude:-\$^})\$" || true; } >"$work/cases"
    # A group: the test suite, parameter prefix aside. Each case is compared in a folder of its own, $jobs at a time.
    awk '{ g = $1; sub(/\..*/, "", g); sub(/.*\//, "", g); print g "\t" $1 }' "$work/cases" | sort -s -k1,1 |
        awk '{ print $0 "\t" NR }' >"$work/groups"
    local top=$work name index
    while IFS=$'\t' read -r _ name index; do
        while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
            wait -n || true
        done
        (
            work=$top/$index
            mkdir "$work"
            compare_case "$name" "$base/run-a" "$base/run-b" >"$work.out" 2>&1 || touch "$work.differs"
            rm -rf "$work"
        ) &
    done <"$work/groups"
    wait
    compared=0
    differing=0
    groups_differing=0
    for group in $(cut -f1 "$work/groups" | uniq); do
        count=0
        differ=0
        report=""
        while IFS= read -r index; do
            count=$((count + 1))
            if [ -e "$top/$index.differs" ]; then
                differ=$((differ + 1))
                if [ -z "$report" ] || [ "$all" -eq 1 ]; then
                    report=$report${report:+$'\n'}$(cat "$top/$index.out")
                fi
            fi
        done < <(awk -F '\t' -v g="$group" '$1 == g { print $3 }' "$work/groups")
        compared=$((compared + count))
        differing=$((differing + differ))
        if [ "$differ" -eq 0 ]; then
            printf '%-40s same (%d cases)\n' "$group" "$count"
        else
            groups_differing=$((groups_differing + 1))
            printf '%-40s DIFFERS in %d of %d cases\n%s\n' "$group" "$differ" "$count" "$report"
        fi
    done

    left_out=0
    if [ -n "$exclude" ]; then
        left_out=$(ctest --test-dir "$base/${sha_a:0:12}/build" -N -L '^e2e$' -R "^($exclude)\$" |
            sed -n 's/^Total Tests: //p')
    fi
    echo "cases compared: $compared; left out: ${left_out:-0} (a clock or a kill decides their log; list in $0)"
    echo "cases that differ: $differing in $groups_differing groups; $(($(date +%s) - start)) s in all"
    [ "$differing" -eq 0 ]
}

main "$@"
exit
