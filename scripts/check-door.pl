#!/usr/bin/perl
# Every write of the engine and the tools goes through one door, the platform's file calls (platform/files/): there a
# write never blocks on a FIFO, never goes through a file's other names, a link another user planted or into the
# media, and stays beneath the destination. This lists every system call that writes to the file system outside that
# folder, in clRestore/, platform/ and tools/: an open with a write or create flag (or flags it cannot read), creat,
# truncate, unlink, rename, link, symlink, mkdir, mknod, rmdir, remove, fopen for writing, a C++ output file stream,
# a change of owner, mode, times or extended attributes by path, and their *at forms. Each must stand in the allow list
# (scripts/door-allow.txt: file, call, how many, and why it may); a call the list does not name fails the check, as
# does a list line that names more calls than the file holds (the list is kept exact).
#
# Usage: check-door.pl [TOP]        prints what it found against the list; exit 1 when they differ
#        check-door.pl --list [TOP] prints the calls found, one "file<TAB>call<TAB>count" line each
use strict;
use warnings;

my $listOnly = @ARGV && $ARGV[0] eq '--list' ? shift @ARGV : 0;
my $top = shift @ARGV // do { my $d = $0; $d =~ s{/[^/]*$}{}; "$d/.." };
chdir $top or die "check-door: cannot enter $top: $!\n";

# Calls that write whatever their arguments.
my @always = qw(creat creat64 truncate truncate64 unlink unlinkat rename renameat renameat2 link linkat symlink
  symlinkat mkdir mkdirat mknod mknodat mkfifo mkfifoat rmdir remove chmod fchmodat lchmod chown lchown fchownat
  utime utimes utimensat lutimes futimesat setxattr lsetxattr removexattr lremovexattr acl_set_file mkstemp
  mkostemp mkdtemp tmpfile);
# Calls that write only with a write or create flag (or a mode that writes, for fopen).
my @byFlags = qw(open open64 openat openat64 fopen fopen64 freopen);
my $alwaysRe = join '|', @always;
my $byFlagsRe = join '|', @byFlags;

# The source with comments, string and character literals blanked (their length kept, so that offsets stay true);
# a string literal's text is kept apart for fopen's mode.
sub strip {
    my ($text) = @_;
    $text =~ s{//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*'}{
        my $m = $&;
        substr($m, 0, 1) eq '"' ? '"' . ('s' x (length($m) - 2)) . '"' :
        substr($m, 0, 1) eq "'" ? "'" . ('c' x (length($m) - 2)) . "'" : ($m =~ tr/\n/\n/r =~ s/[^\n]/ /gr)
    }gse;
    return $text;
}

# The argument text of the call whose '(' is at $open in $text: up to the matching ')'.
sub arguments {
    my ($text, $open) = @_;
    my $depth = 0;
    for (my $i = $open; $i < length $text; ++$i) {
        my $c = substr($text, $i, 1);
        ++$depth if $c eq '(';
        if ($c eq ')' && --$depth == 0) {
            return substr($text, $open + 1, $i - $open - 1);
        }
    }
    return substr($text, $open + 1);
}

sub writes {
    my ($call, $args, $raw) = @_;
    if ($call =~ /^(fopen|fopen64|freopen)$/) {
        # fopen's mode: the last argument; a literal that neither writes nor appends is a read.
        my @parts = split /,/, $raw;
        my $mode = $parts[-1] // '';
        return 1 unless $mode =~ /"([^"]*)"/;
        return $1 =~ /[wa+]/;
    }
    return 1 if $args =~ /\b(O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND|O_TMPFILE)\b/;
    return 0 if $args =~ /\bO_(RDONLY|PATH|DIRECTORY)\b/;
    return 1;  # flags it cannot read
}

my %found;
my @files = split /\n/, `find clRestore platform tools -type f \\( -name '*.cpp' -o -name '*.h' \\) | sort`;
for my $file (@files) {
    next if $file =~ m{^platform/files/};
    open my $in, '<', $file or die "check-door: $file: $!\n";
    my $raw = do { local $/; <$in> };
    close $in;
    my $text = strip($raw);
    # A function of the file's own that bears a system call's name (defined at the start of a line) is no call.
    my %own;
    while ($text =~ /^[A-Za-z_][\w:<>,\s\*&]*?\b($alwaysRe|$byFlagsRe)\s*\(/mg) {
        my $name = $1;
        my $rest = substr($text, $+[0] - 1);
        my $args = arguments($rest, 0);
        $own{$name} = 1 if substr($rest, length($args) + 2) =~ /^\s*(const\s*)?\{/;
    }
    # Flags named by a variable or constant of the file are read as the value it is given (to two levels: a name
    # given in terms of another).
    my %constants;
    while ($text =~ /\b(?:constexpr\s+|const\s+)?(?:int|auto)\s+(\w+)\s*=\s*([^;]*);/g) {
        $constants{$1} = $2;
    }
    for my $pass (1 .. 2) {
        for my $name (keys %constants) {
            $constants{$name} =~ s/\b(\w+)\b/exists $constants{$1} && $1 ne $name ? "($constants{$1})" : $1/ge;
        }
    }
    while ($text =~ /(?<![\w.>:]|->)(?:::)?\b($alwaysRe|$byFlagsRe)\s*\(/g) {
        my $call = $1;
        next if $own{$call};
        my $open = $+[0] - 1;
        # A name after a type (a declaration, a member's definition) is no call.
        my $line = substr($text, 0, $-[0]);
        $line =~ s/.*\n//s;
        next if $line =~ /(?:\w|(?<!&)&|\*|(?<!-)>)\s*$/ && $line !~ /\b(return|else|case)\s*$/;
        my $args = arguments($text, $open);
        $args =~ s/\b(\w+)\b/exists $constants{$1} ? "($constants{$1})" : $1/ge;
        if ($call =~ /^($byFlagsRe)$/) {
            next unless writes($call, $args, arguments($raw, $open));
        }
        ++$found{"$file\t$call"};
    }
    while ($text =~ /\bstd::(?:basic_)?(ofstream|fstream)\b/g) {
        ++$found{"$file\tstd::$1"};
    }
}

if ($listOnly) {
    print "$_\t$found{$_}\n" for sort keys %found;
    exit 0;
}

my %allowed;
my $list = 'scripts/door-allow.txt';
open my $allow, '<', $list or die "check-door: $list: $!\n";
while (my $line = <$allow>) {
    next if $line =~ /^\s*(#|$)/;
    chomp $line;
    my ($file, $call, $count, $why) = split /\t+/, $line, 4;
    die "check-door: $list:$.: a line is file, call, count and why, apart by tabs\n"
        unless defined $why && $why =~ /\S/ && $count =~ /^\d+$/;
    $allowed{"$file\t$call"} = $count;
}
close $allow;

my $bad = 0;
for my $key (sort keys %found) {
    my $may = $allowed{$key} // 0;
    next if $found{$key} <= $may;
    my ($file, $call) = split /\t/, $key;
    printf "%s: %d call(s) of %s outside the door, %d allowed: go through platform/files, or name it in %s and why\n",
        $file, $found{$key}, $call, $may, $list;
    $bad = 1;
}
for my $key (sort keys %allowed) {
    my $has = $found{$key} // 0;
    next if $has >= $allowed{$key};
    my ($file, $call) = split /\t/, $key;
    printf "%s: %s allows %d call(s) of %s, the file holds %d: lower the count\n", $list, $file, $allowed{$key},
        $call, $has;
    $bad = 1;
}
print "every write goes through the door or stands in the allow list\n" unless $bad;
exit $bad;
