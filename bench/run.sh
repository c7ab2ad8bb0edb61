#!/bin/sh
# make bench: each data set is made once, packed once with fcl-pack and tarred once, then restored side by side by
# fcl-restore, by plain GNU tar -x, by tar -x with ACLs and xattrs, and by cp, on the same file system. Each run is
# timed from outside as a whole process, with no sync, into a fresh destination (warm cache).
#
# Columns: "tar" runs `tar -x -f SET.tar`; "tar+" runs `tar -x --acls --xattrs --xattrs-include='*' -f SET.tar`,
# which restores what the engine does; "cp" runs the command the row's last column names on the tree's entries
# (`cp OPTIONS TREE/* DEST/`): -a for a tree, -p for a file of data, --sparse=always for a sparse file. The times are
# each tool's median in seconds. fcl/tar, fcl/tar+ and fcl/cp are pairs: the four tools of a round run one right
# after the other, so each round gives fcl-restore's time over each other tool's as measured in the same moments,
# and the column is the median of those ratios over the rounds (below 1: fcl-restore is faster), which the machine's
# drift from round to round weighs on far less than the ratio of two medians. The order of a round is reversed in
# the next (fcl tar tar+ cp, then cp tar+ tar fcl), so that each tool of a pair runs first as often as the other.
#
# Before its rounds each row runs fcl-restore once more, untimed, under /usr/bin/time: that run warms the caches,
# gives fcl-restore's peak memory ("fcl MiB"), and its copy is compared with the source ("same": rsync with
# checksums, then data and holes). At the end the peak of small-20k less that of small-2k is printed per file system,
# and fcl-restore's time at the largest tree of hard links (links-800k: 400,000 files of two names each) over that at
# the smallest (links-100k), beside tar -x's.
#
# ARCHIVES="1 2 4" before data-set lines packs each of those sets once per count (fcl-pack --archives N) and prints a
# row per count, named NAME/Na beyond one, each with its own tar and cp times measured beside it.
#
# FCL_BENCH_RUNS sets the number of rounds (7 by default). FCL_BENCH_QUICK=1 runs smaller sets in one round, for a
# check that the bench works. FCL_BENCH_SETS="NAME ..." runs only the sets named. FCL_BENCH_ARCHIVES="1 ..." sets the
# archive counts of the small-file sets. FCL_BENCH_SYNC=1 adds to each time a `sync -f` of the destination's file
# system (what the disk takes to store it). FCL_BENCH_TIMEOUT is the seconds one run may take (3600 by default). A
# data set is one line at the end: bench_set NAME TAR_OPTIONS CP_OPTIONS MAKER [MAKER_ARGUMENTS...]; the maker is
# called with the tree's directory first, then its arguments.
#
# Work space: $FCL_BENCH_DIR, else $TMPDIR, else /tmp. FCL_BENCH_TMPFS=DIR (a directory on a tmpfs, for instance
# after `mount -t tmpfs -o size=12g tmpfs /mnt/fclbench`) runs every set there as well, right after it ran in the
# work space: on a tmpfs the disk costs nothing, so those rows show the tools' own cost per item and per byte. Each
# row names its file system.
set -eu

BUILD=${1:-build}
PACK=$BUILD/tools/fcl-pack/fcl-pack
RESTORE=$BUILD/tools/fcl-restore/fcl-restore
HOLES=$BUILD/tools/fcl-holes/fcl-holes
LIMIT=${FCL_BENCH_TIMEOUT:-3600}
QUICK=${FCL_BENCH_QUICK:-0}
SETS=${FCL_BENCH_SETS:-}
SYNC=${FCL_BENCH_SYNC:-0}
if [ "$QUICK" = 1 ]; then
    RUNS=${FCL_BENCH_RUNS:-1}
    SETTLE=${FCL_BENCH_SETTLE:-0}
else
    RUNS=${FCL_BENCH_RUNS:-7}
    SETTLE=${FCL_BENCH_SETTLE:-61}
fi

for tool in "$PACK" "$RESTORE" "$HOLES"; do
    if [ ! -x "$tool" ]; then
        echo "bench: $tool is missing: build first (make build)" >&2
        exit 2
    fi
done
for tool in tar cp true rsync perl /usr/bin/time; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "bench: $tool is missing" >&2
        exit 2
    fi
done
# Whole paths, so that no run spends its time searching PATH.
TAR=$(command -v tar)
CP=$(command -v cp)
TRUE=$(command -v true)

TMPFS=${FCL_BENCH_TMPFS:-}
if [ -n "$TMPFS" ] && [ "$(df --output=fstype "$TMPFS" 2>/dev/null | tail -n 1)" != tmpfs ]; then
    echo "bench: FCL_BENCH_TMPFS=$TMPFS is not a directory on a tmpfs" >&2
    exit 2
fi
DISK_BASE=$(mktemp -d "${FCL_BENCH_DIR:-${TMPDIR:-/tmp}}/fcl-bench.XXXXXX")
TMPFS_BASE=
if [ -n "$TMPFS" ]; then
    TMPFS_BASE=$(mktemp -d "$TMPFS/fcl-bench.XXXXXX")
fi
BASE=$DISK_BASE
fs=$(df --output=fstype "$BASE" | tail -n 1)
trap 'rm -rf "$DISK_BASE" ${TMPFS_BASE:+"$TMPFS_BASE"}' EXIT
trap 'exit 130' INT TERM

# ---- makers ---------------------------------------------------------------------------------------------------

# TREE SOURCE: a copy of a directory of this machine (a copy, so that a restore by a user who is not root can keep its owners).
copy_tree() {
    cp -a "$2" "$1"
}

# TREE FILES DIRS: FILES files of 0 to 16 KiB of random data in DIRS directories (two levels), always the same sizes.
make_small_files() {
    mkdir -p "$1"
    perl -e '
        my ($root, $files, $dirs) = @ARGV;
        my $top = int(sqrt($dirs)) || 1;
        srand(20000);
        open(my $random, "<", "/dev/urandom") or die "urandom: $!";
        my @dirs;
        for my $d (0 .. $dirs - 1) {
            my $path = sprintf("%s/t%03d/d%04d", $root, $d % $top, $d);
            mkdir(sprintf("%s/t%03d", $root, $d % $top));
            mkdir($path) or die "$path: $!";
            push @dirs, $path;
        }
        for my $i (0 .. $files - 1) {
            my $size = int(rand(16 * 1024 + 1));
            my $data = "";
            read($random, $data, $size) == $size or die "urandom: short read" if $size;
            my $name = sprintf("%s/f%05d", $dirs[$i % $dirs], $i);
            open(my $out, ">", $name) or die "$name: $!";
            print $out $data;
            close($out) or die "$name: $!";
        }' "$1" "$2" "$3"
}

# TREE: one small file, for the job's fixed cost.
make_one_file() {
    mkdir -p "$1"
    printf 'one small file\n' >"$1/file"
}

# TREE MIB: one file of MIB mebibytes of random data.
make_big_file() {
    mkdir -p "$1"
    head -c "$(($2 * 1024 * 1024))" /dev/urandom >"$1/big"
}

# TREE MIB DATA_MIB: one sparse file of MIB mebibytes holding DATA_MIB mebibytes of random data in 1 MiB runs spread over it.
make_sparse_file() {
    mkdir -p "$1"
    truncate -s "$(($2))M" "$1/sparse"
    step=$(($2 / $3))
    i=0
    while [ "$i" -lt "$3" ]; do
        head -c 1048576 /dev/urandom | dd of="$1/sparse" bs=1M seek=$((i * step)) conv=notrunc status=none
        i=$((i + 1))
    done
}

# TREE NAMES: NAMES hard-link names, two per file, as a snapshot of a tree beside the tree: a/dNNNN/fNNNNNN and
# b/dNNNN/fNNNNNN name the same file, 200 files a directory, each holding one short line.
make_hard_links() {
    mkdir -p "$1"
    perl -e '
        my ($root, $names) = @ARGV;
        for my $i (0 .. $names / 2 - 1) {
            my $dir = sprintf("d%04d", $i / 200);
            if ($i % 200 == 0) {
                for my $side ("a", "b") {
                    mkdir("$root/$side");
                    mkdir("$root/$side/$dir") or die "$root/$side/$dir: $!";
                }
            }
            my $name = sprintf("%s/a/%s/f%06d", $root, $dir, $i);
            open(my $out, ">", $name) or die "$name: $!";
            print $out "file $i of a tree of hard links\n";
            close($out) or die "$name: $!";
            my $other = sprintf("%s/b/%s/f%06d", $root, $dir, $i);
            link($name, $other) or die "$other: $!";
        }' "$1" "$2"
}

# ---- measuring ------------------------------------------------------------------------------------------------

# DEST TIMES COMMAND...: runs the command as one process (its output in $BASE/last.log) and appends its time from
# fork to exit in ns to the file TIMES; with FCL_BENCH_SYNC=1 the time includes a sync -f of DEST's file system.
# False when the command failed or ran past FCL_BENCH_TIMEOUT seconds (then it and its children are killed).
timed() {
    perl -MTime::HiRes=clock_gettime,CLOCK_MONOTONIC -e '
        my ($limit, $sync, $dest, $times, @command) = @ARGV;
        my $start = clock_gettime(CLOCK_MONOTONIC);
        my $pid = fork() // die "fork: $!\n";
        if ($pid == 0) {
            setpgrp(0, 0);
            exec { $command[0] } @command or die "$command[0]: $!\n";
        }
        $SIG{ALRM} = sub { print STDERR "timed out after $limit s\n"; kill "KILL", -$pid };
        alarm $limit;
        waitpid($pid, 0);
        my $status = $?;
        if ($status == 0 && $sync) {
            $status = system("sync", "-f", $dest);
        }
        my $end = clock_gettime(CLOCK_MONOTONIC);
        alarm 0;
        exit 1 if $status != 0;
        open(my $out, ">>", $times) or die "$times: $!\n";
        printf $out "%d\n", ($end - $start) * 1e9;
        close($out) or die "$times: $!\n";' "$LIMIT" "$SYNC" "$@" >"$BASE/last.log" 2>&1
}

# A B: the median over the rounds of A's time over B's in the same round ("-" when either failed).
pair_ratio() {
    if [ -e "$BASE/$1.failed" ] || [ -e "$BASE/$2.failed" ] || [ ! -s "$BASE/$1.times" ]; then
        echo "-"
        return 0
    fi
    paste "$BASE/$1.times" "$BASE/$2.times" | awk '$2 > 0 { print $1 / $2 }' | sort -g |
        awk '{ r[NR] = $1 } END { if (NR == 0) { print "-"; exit } m = (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2; printf "%.2f", m }'
}

# NAME: the median of NAME's times in seconds ("failed" when a run failed).
median_of() {
    if [ -e "$BASE/$1.failed" ] || [ ! -s "$BASE/$1.times" ]; then
        echo failed
        return 0
    fi
    sort -n "$BASE/$1.times" | awk '{ t[NR] = $1 } END { m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2; printf "%.4f", m / 1e9 }'
}

row() {
    printf '%-14s %-6s %7s %9s %9s %9s %9s %8s %8s %7s %8s %5s %s\n' "$@"
}

# Whether the copy under COPY equals SOURCE: everything rsync compares (contents by checksum), and data and holes.
same_tree() {
    if [ -n "$(rsync -n -a -c -H -A -X --numeric-ids --itemize-changes --delete "$1/" "$2/" 2>&1)" ]; then
        echo NO
    elif ! "$HOLES" "$1" "$2" >/dev/null 2>&1; then
        echo holes
    else
        echo yes
    fi
}

# Whether the set NAME is to run.
wanted() {
    case " ${SETS:-$1} " in
        *" $1 "*) return 0 ;;
        *) return 1 ;;
    esac
}

# TOOL: notes that TOOL failed on the row being measured (its runs there stop) and shows why.
tool_failed() {
    echo "bench: $1 failed on $label:" >&2
    tail -n 12 "$BASE/last.log" >&2
    : >"$BASE/$1.failed"
}

# TOOL ROUND: one timed run of TOOL (fcl, tar, tar+ or cp) for the row being measured, into the fresh directory
# $work/out.TOOL.ROUND. The sync before it (untimed) keeps the writeback of the run before out of its time.
run_tool() {
    if [ -e "$BASE/$1.failed" ]; then
        return 0
    fi
    out=$work/out.$1.$2
    rm -rf "$out"
    mkdir -p "$out"
    sync -f "$BASE"
    # shellcheck disable=SC2086
    case $1 in
        fcl) set -- fcl "$RESTORE" --results "$work/results.$2" "$media" "$out" ;;
        tar) set -- tar "$TAR" -x $tar_options -f "$work/tree.tar" -C "$out" ;;
        tar+) set -- tar+ "$TAR" -x $tar_options --acls --xattrs --xattrs-include='*' -f "$work/tree.tar" -C "$out" ;;
        cp) set -- cp "$CP" $cp_options "$source"/* "$out/" ;;
    esac
    tool=$1
    shift
    timed "$out" "$BASE/$tool.times" "$@" || tool_failed "$tool"
}

# The untimed run of fcl-restore before a row's rounds: sets $peak (MiB) and $same, and keeps the peak in KiB in
# $BASE/peak.LABEL (a slash of the label as "_").
warm_run() {
    peak=-
    same=-
    mkdir -p "$work/out.warm"
    if ! /usr/bin/time -f %M -o "$BASE/mem" timeout "$LIMIT" "$RESTORE" --results "$work/results.warm" "$media" \
        "$work/out.warm" >"$BASE/last.log" 2>&1; then
        tool_failed fcl
        return 0
    fi
    kept=$BASE/peak.$(printf %s "$label" | tr / _)
    tail -n 1 "$BASE/mem" >"$kept"
    peak=$(awk '{ printf "%.1f", $1 / 1024 }' "$kept")
    same=$(same_tree "$source" "$work/out.warm$source")
}

# PATH...: removes a finished copy at once where that is cheap: with few items, or on a tmpfs, which would not hold
# every copy of a large set in memory. On other file systems a large set's copies stay until the row ends (see
# settle), or until the round ends where the row's copies would take half the file system's free inodes.
drop() {
    if [ "$items" -le 1000 ] || [ "$fs" = tmpfs ]; then
        rm -rf "$@"
    fi
}

# After many files were removed: some file systems (ext4 without a journal) pass over inodes freed in the last
# minute when they make new ones, which would slow whichever tool runs next. FCL_BENCH_SETTLE seconds (61 by
# default, 0 in quick runs) let that pass; a tmpfs needs none.
settle() {
    if [ "$SETTLE" -gt 0 ] && [ "$fs" != tmpfs ]; then
        sync -f "$BASE"
        sleep "$SETTLE"
    fi
}

# LABEL MEDIA: one row, fcl-restore over MEDIA beside both tars and cp of the same tree, in rounds of one run of each.
bench_row() {
    label=$1
    media=$2
    rm -f "$BASE"/fcl.* "$BASE"/tar.* "$BASE"/tar+.* "$BASE"/cp.*
    free=$(df --output=iavail "$BASE" | tail -n 1)
    per_round=
    if [ "$free" -gt 0 ] && [ $((items * 4 * (RUNS + 1))) -gt $((free / 2)) ]; then
        per_round=1
    fi
    warm_run
    drop "$work/out.warm" "$work/results.warm"
    round=1
    while [ "$round" -le "$RUNS" ]; do
        order="fcl tar tar+ cp"
        if [ $((round % 2)) = 0 ]; then
            order="cp tar+ tar fcl"
        fi
        for tool in $order; do
            run_tool "$tool" "$round"
            drop "$work/out.$tool.$round" "$work/results.$round"
        done
        if [ -n "$per_round" ]; then
            rm -rf "$work"/out.* "$work"/results.*
            settle
        fi
        round=$((round + 1))
    done
    row "$label" "$fs" "$items" "$(median_of fcl)" "$(median_of tar)" "$(median_of tar+)" "$(median_of cp)" \
        "$(pair_ratio fcl tar)" "$(pair_ratio fcl tar+)" "$(pair_ratio fcl cp)" "$peak" "$same" "cp $cp_options"
    echo "$(median_of fcl) $(median_of tar)" >"$BASE/median.$(printf %s "$label" | tr / _)"
    rm -rf "$work"/out.* "$work"/results.*
    if [ "$items" -gt 1000 ] && [ -z "$per_round" ]; then
        settle
    fi
}

# FUNCTION ARGUMENTS...: FUNCTION in the work space, then on the tmpfs when one is given (BASE and fs set for each).
in_each_place() {
    here=$1
    shift
    for BASE in "$DISK_BASE" ${TMPFS_BASE:+"$TMPFS_BASE"}; do
        fs=$(df --output=fstype "$BASE" | tail -n 1)
        "$here" "$@"
    done
    BASE=$DISK_BASE
    fs=$(df --output=fstype "$BASE" | tail -n 1)
}

# The set in the work space, then on the tmpfs when one is given.
bench_set() {
    wanted "$1" || return 0
    in_each_place bench_set_here "$@"
}

bench_set_here() {
    name=$1
    tar_options=$2
    cp_options=$3
    maker=$4
    shift 4
    work=$BASE/$name
    mkdir -p "$work"
    "$maker" "$work/tree" "$@"
    source=$(realpath "$work/tree")
    items=$(find "$source" | wc -l)
    # shellcheck disable=SC2086
    tar -c $tar_options --acls --xattrs --xattrs-include='*' -f "$work/tree.tar" -C / "${source#/}"
    for count in $ARCHIVES; do
        label=$name
        if [ "$count" != 1 ]; then
            label=$name/${count}a
        fi
        "$PACK" --archives "$count" "$source" "$work/media$count" >/dev/null
        bench_row "$label" "$work/media$count"
        rm -rf "${work:?}/media$count"
    done
    rm -rf "$work"
}

# What "memory stays flat" is read from: fcl-restore's peak at small-20k less that at small-2k, per file system.
memory_growth() {
    for BASE in "$DISK_BASE" ${TMPFS_BASE:+"$TMPFS_BASE"}; do
        if [ -s "$BASE/peak.small-20k" ] && [ -s "$BASE/peak.small-2k" ]; then
            echo "fcl-restore's peak memory at small-20k less that at small-2k ($(df --output=fstype "$BASE" |
                tail -n 1)): $(cat "$BASE/peak.small-20k" "$BASE/peak.small-2k" |
                awk 'NR == 1 { a = $1 } NR == 2 { printf "%.1f MiB", (a - $1) / 1024 }')"
        fi
    done
}

# What "linear in the names" is read from: fcl-restore's time at the largest tree of hard links over that at the
# smallest ($LINKS_SMALL, $LINKS_BIG), beside tar -x's, per file system.
links_scaling() {
    for BASE in "$DISK_BASE" ${TMPFS_BASE:+"$TMPFS_BASE"}; do
        if [ -s "$BASE/median.$LINKS_BIG" ] && [ -s "$BASE/median.$LINKS_SMALL" ]; then
            echo "time at $LINKS_BIG over that at $LINKS_SMALL ($(df --output=fstype "$BASE" | tail -n 1)):" \
                "$(cat "$BASE/median.$LINKS_BIG" "$BASE/median.$LINKS_SMALL" | awk 'NR == 1 { f = $1; t = $2 }
                    function ratio(a, b) { return (a ~ /^[0-9.]+$/ && b ~ /^[0-9.]+$/ && b > 0) ? sprintf("%.2f", a / b) : "-" }
                    NR == 2 { printf "fcl-restore %s, tar -x %s", ratio(f, $1), ratio(t, $2) }')"
        fi
    done
}

# The same timing of a command that does nothing: what starting a process and timing it cost.
rm -f "$BASE/true.times"
round=1
while [ "$round" -le "$RUNS" ]; do
    timed "$BASE" "$BASE/true.times" "$TRUE"
    round=$((round + 1))
done

echo "Working in $DISK_BASE${TMPFS_BASE:+ and $TMPFS_BASE}; $RUNS round(s), the order reversed each round"
echo "Machine: $(nproc) CPUs, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), $(uname -sr)"
echo "Times: median seconds of whole processes, $([ "$SYNC" = 1 ] && echo "each with a sync -f of its file system" ||
    echo "no sync"); a process that does nothing: $(median_of true) s"
echo "tar = tar -x -f SET.tar; tar+ = tar -x --acls --xattrs --xattrs-include='*' -f SET.tar;" \
    "cp = the last column's command, as cp OPTIONS TREE/* DEST/"
echo "fcl/X = median of the rounds' ratios of fcl-restore's time to X's (pairs); fcl MiB = fcl-restore's peak memory"
row "set" "fs" "items" "fcl s" "tar s" "tar+ s" "cp s" "fcl/tar" "fcl/tar+" "fcl/cp" "fcl MiB" "same" "cp"

# ---- the image level ------------------------------------------------------------------------------------------
# image_set NAME FILES DIRS: FILES small files (make_small_files) restored by the image-level job, fcl-image-run
# (bench/ImageLevelRun.cpp: the engine and the FIR driver's image-level job in one process, as fcl-restore runs the
# stream job), beside the stream restore of the same media by fcl-restore, in rounds of one run of each (the order
# reversed each round); then each once more under strace -f -c, for the system calls of its whole process. Columns:
# the median times, img/str (the median of the rounds' ratios), the calls of each run and per item, and whether the
# image-level copy (an untimed run before the rounds) equals the source.
IMAGE_RUN=$BUILD/bench/fcl-image-run
image_header_shown=0

image_row() {
    printf '%-14s %-6s %7s %9s %9s %8s %10s %10s %7s %7s %5s\n' "$@"
}

# TOOL (stream or image) ROUND: one timed run of TOOL for the image row being measured.
image_run() {
    if [ -e "$BASE/$1.failed" ]; then
        return 0
    fi
    out=$work/out.$1.$2
    rm -rf "$out" "$work/results.$1.$2"
    sync -f "$BASE"
    case $1 in
        stream)
            mkdir -p "$out"
            timed "$out" "$BASE/stream.times" "$RESTORE" --results "$work/results.$1.$2" "$media" "$out" ||
                tool_failed stream
            ;;
        image)
            timed "$out" "$BASE/image.times" "$IMAGE_RUN" "$media" "$out" "$work/results.$1.$2" || tool_failed image
            ;;
    esac
    rm -rf "$out" "$work/results.$1.$2"
}

# TOOL: the system calls of one more run of TOOL, of its whole process ("-" without strace, "failed" when it failed).
image_calls() {
    if ! command -v strace >/dev/null 2>&1; then
        echo -
        return 0
    fi
    out=$work/out.calls.$1
    rm -rf "$out" "$work/results.calls.$1"
    case $1 in
        stream)
            mkdir -p "$out"
            set -- "$RESTORE" --results "$work/results.calls.stream" "$media" "$out"
            ;;
        image) set -- "$IMAGE_RUN" "$media" "$out" "$work/results.calls.image" ;;
    esac
    if strace -f -c -o "$BASE/calls" "$@" >"$BASE/last.log" 2>&1; then
        awk '$NF == "total" { print $4 }' "$BASE/calls"
    else
        echo failed
    fi
    rm -rf "$out" "$work/results.calls.stream" "$work/results.calls.image"
}

# CALLS: the calls per item of the row being measured.
per_item() {
    awk -v calls="$1" -v items="$items" \
        'BEGIN { if (calls ~ /^[0-9]+$/ && items > 0) printf "%.1f", calls / items; else print "-" }'
}

image_set() {
    wanted "$1" || return 0
    if [ ! -x "$IMAGE_RUN" ]; then
        echo "bench: $IMAGE_RUN is missing: build first (make build)" >&2
        return 0
    fi
    if [ "$image_header_shown" = 0 ]; then
        echo
        echo "Image level: img = fcl-image-run (the image-level job), str = fcl-restore (the stream job), same media;" \
            "calls = system calls of the whole process (strace -f -c), per item over the items"
        image_row "set" "fs" "items" "str s" "img s" "img/str" "str calls" "img calls" "str/it" "img/it" "same"
        image_header_shown=1
    fi
    in_each_place image_set_here "$@"
}

image_set_here() {
    label=$1
    work=$BASE/$label
    media=$work/media
    mkdir -p "$work"
    make_small_files "$work/tree" "$2" "$3"
    source=$(realpath "$work/tree")
    items=$(find "$source" | wc -l)
    "$PACK" "$source" "$media" >/dev/null
    rm -f "$BASE"/stream.* "$BASE"/image.*
    same=-
    if "$IMAGE_RUN" "$media" "$work/out.warm" "$work/results.warm" >"$BASE/last.log" 2>&1; then
        same=$(same_tree "$source" "$work/out.warm$source")
    else
        tool_failed image
    fi
    rm -rf "$work/out.warm" "$work/results.warm"
    round=1
    while [ "$round" -le "$RUNS" ]; do
        order="stream image"
        if [ $((round % 2)) = 0 ]; then
            order="image stream"
        fi
        for tool in $order; do
            image_run "$tool" "$round"
        done
        round=$((round + 1))
    done
    str_calls=$(image_calls stream)
    img_calls=$(image_calls image)
    image_row "$label" "$fs" "$items" "$(median_of stream)" "$(median_of image)" "$(pair_ratio image stream)" \
        "$str_calls" "$img_calls" "$(per_item "$str_calls")" "$(per_item "$img_calls")" "$same"
    rm -rf "$work"
}

# ---- data sets: one line each ---------------------------------------------------------------------------------
ARCHIVES=1
if [ "$QUICK" = 1 ]; then
    ARCHIVES=${FCL_BENCH_ARCHIVES:-1 2}
    bench_set small-2k "" -a make_small_files 2000 50
    ARCHIVES=1
    bench_set doc "" -a copy_tree /usr/share/doc
    LINKS_SMALL=links-10k LINKS_BIG=links-80k
    bench_set links-10k "" -a make_hard_links 10000
    bench_set links-80k "" -a make_hard_links 80000
    bench_set big-64m "" -p make_big_file 64
    bench_set sparse-1g --sparse --sparse=always make_sparse_file 1024 8
    bench_set single "" -p make_one_file
else
    ARCHIVES=${FCL_BENCH_ARCHIVES:-1 2 4}
    bench_set small-20k "" -a make_small_files 20000 500
    bench_set small-100k "" -a make_small_files 100000 4000
    ARCHIVES=1
    bench_set small-2k "" -a make_small_files 2000 50
    bench_set doc "" -a copy_tree /usr/share/doc
    LINKS_SMALL=links-100k LINKS_BIG=links-800k
    bench_set links-100k "" -a make_hard_links 100000
    bench_set links-400k "" -a make_hard_links 400000
    bench_set links-800k "" -a make_hard_links 800000
    bench_set big-2g "" -p make_big_file 2048
    bench_set sparse-8g --sparse --sparse=always make_sparse_file 8192 8
    bench_set single "" -p make_one_file
fi
# The image level beside the stream restore: image_set NAME FILES DIRS.
if [ "$QUICK" = 1 ]; then
    image_set image-300 300 10
else
    image_set image-3k 3000 75
fi
memory_growth
links_scaling
