#!/usr/bin/perl
# Every write of the engine and the tools goes through one door, the platform's file calls (platform/files/): there a
# write never blocks on a FIFO, never goes through a file's other names, a link another user planted or into the
# media, and stays beneath the destination. This lists every call that writes to the file system outside that folder,
# in clRestore/, platform/, protocol/ and tools/: an open with a write or create flag (or flags it cannot read), creat,
# truncate, unlink, rename, link, symlink, mkdir, mknod, rmdir, remove, fopen for writing, a C++ output file stream, a
# change of owner, mode, times or extended attributes by path, and their *at forms; a change through a descriptor,
# whoever opened it (fchmod, fchown, futimens, ftruncate, fallocate, fsetxattr, acl_set_fd, ioctl, ...); bind, which
# makes a socket's file; openat2; std::remove, std::rename and the writing calls of std::filesystem; syscall with a
# writing call's number (or one it cannot read); and each of them reached by another spelling: a macro standing for
# it, its address taken, its name in parentheses. Each must stand in the allow list (scripts/door-allow.txt: file,
# call, how many, and why it may); a call the list does not name fails the check, as does a list line that names more
# calls than the file holds (the list is kept exact).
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
  utime utimes utimensat lutimes futimesat setxattr lsetxattr removexattr lremovexattr acl_set_file
  acl_delete_def_file mkstemp mkstemps mkostemp mkostemps mkdtemp tmpfile bind openat2);
# Changes through a descriptor: the door's rules hold only for one the door gave, which the list says.
my @byDescriptor = qw(fchmod fchown futimens futimes ftruncate ftruncate64 fallocate fallocate64 posix_fallocate
  posix_fallocate64 fsetxattr fremovexattr acl_set_fd ioctl);
# Calls that write only with a write or create flag (or a mode that writes, for fopen).
my @byFlags = qw(open open64 openat openat64 fopen fopen64 freopen open_by_handle_at);
# The writing calls of std::filesystem (and of its namespace's other spellings).
my @filesystem = qw(remove remove_all rename create_directory create_directories create_hard_link create_symlink
  create_directory_symlink copy copy_file copy_symlink permissions resize_file last_write_time);
my $alwaysRe = join '|', @always, @byDescriptor;
my $byFlagsRe = join '|', @byFlags;
my $callRe = "$alwaysRe|$byFlagsRe";
my $filesystemRe = join '|', @filesystem;
# The system call numbers of the calls above, and of those only the kernel offers.
my %writingSyscall = map { $_ => 1 } @always, @byDescriptor, @byFlags, qw(fchmodat2 setxattrat removexattrat
  open_tree move_mount);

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

# How many arguments at the outer level: 0 for none.
sub argumentCount {
    my ($args) = @_;
    return 0 unless $args =~ /\S/;
    # A member access's arrow is no closing bracket.
    $args =~ s/->//g;
    my $depth = 0;
    my $count = 1;
    for my $c (split //, $args) {
        ++$depth if $c =~ /[(\[{<]/;
        --$depth if $c =~ /[)\]}>]/;
        ++$count if $c eq ',' && $depth == 0;
    }
    return $count;
}

# Whether the call to $call with argument text $args writes, for the calls whose arguments tell.
sub callWrites {
    my ($call, $args, $raw) = @_;
    return writes($call, $args, $raw) if $call =~ /^($byFlagsRe)$/;
    if ($call eq 'syscall') {
        # The number names the call: one that only looks or reads (gettid, getdents64, ...) writes nothing.
        return 1 unless $args =~ /^\s*(?:SYS_|__NR_)(\w+)\s*(?:,|$)/;
        return 0 unless $writingSyscall{$1};
        return $1 =~ /^($byFlagsRe)$/ ? writes($1, $args, $raw) : 1;
    }
    # std::remove of three arguments is the algorithm; std::filesystem's last_write_time of one is a look, and of
    # two a look unless the second is a time.
    return argumentCount($args) == 1 if $call eq 'std::remove';
    return argumentCount($args) >= 2 && $args !~ /,\s*\w*(?:ec|error|err)\w*\s*$/i
        if $call =~ /::last_write_time$/;
    return 1;
}

my %found;
my @files = split /\n/, `find clRestore platform protocol tools -type f \\( -name '*.cpp' -o -name '*.h' \\) 2>/dev/null | sort`;
for my $file (@files) {
    next if $file =~ m{^platform/files/};
    open my $in, '<', $file or die "check-door: $file: $!\n";
    my $raw = do { local $/; <$in> };
    close $in;
    my $text = strip($raw);
    # A function of the file's own that bears a system call's name (defined at the start of a line) is no call.
    my %own;
    while ($text =~ /^[A-Za-z_][\w:<>,\s\*&]*?\b($callRe)\s*\(/mg) {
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
    # Other spellings of a call: a macro that stands for one (to any depth), a namespace alias of std::filesystem.
    my %alias;
    for my $pass (1 .. 3) {
        while ($text =~ /^[ \t]*#[ \t]*define[ \t]+(\w+)[ \t]+\(?[ \t&]*(?:::)?(\w+)[ \t]*\)?[ \t]*$/mg) {
            my ($macro, $body) = ($1, $2);
            $alias{$macro} = $alias{$body} // $body if $body =~ /^($callRe)$/ || exists $alias{$body};
        }
    }
    my $aliasRe = join '|', map { quotemeta } sort keys %alias;
    my $namesRe = $aliasRe eq '' ? $callRe : "$callRe|$aliasRe";
    my @filesystemSpellings = ('(?:::)?std::(?:experimental::)?filesystem', '(?:::)?boost::filesystem');
    while ($text =~ /\bnamespace\s+(\w+)\s*=\s*((?:::)?(?:std|boost)::(?:experimental::)?filesystem)\s*;/g) {
        push @filesystemSpellings, $1;
    }
    my $fsRe = join '|', @filesystemSpellings;
    my $line = sub {
        my ($at) = @_;
        my $before = substr($text, 0, $at);
        $before =~ s/.*\n//s;
        return $before;
    };
    my $count = sub {
        my ($call, $open) = @_;
        my $args = arguments($text, $open);
        $args =~ s/\b(\w+)\b/exists $constants{$1} ? "($constants{$1})" : $1/ge;
        ++$found{"$file\t$call"} if callWrites($call, $args, arguments($raw, $open));
    };
    # Calls by name, by a macro's name, or by the name in parentheses (which no function-like macro takes).
    while ($text =~ /(?<![\w.>:]|->)(?:::)?\b($namesRe|syscall)\s*\(|\(\s*(?:::)?\b($namesRe)\s*\)\s*\(/g) {
        my ($byName, $inParentheses, $start, $open) = ($1, $2, $-[0], $+[0] - 1);
        my $name = $byName // $inParentheses;
        next if $own{$name};
        if (defined $byName) {
            my $before = $line->($start);
            # A name after a type (a declaration, a member's definition) is no call, nor is a macro's definition.
            next if $before =~ /(?:\w|(?<!&)&|\*|(?<!-)>)\s*$/ && $before !~ /\b(return|else|case)\s*$/;
            next if $before =~ /^\s*#\s*define\s*$/;
        }
        $count->($alias{$name} // $name, $open);
    }
    # A call's address taken, by & or by its name qualified as the global one, to be called later; & before a
    # variable of the file's own of that name (struct stat link, FSROpenArchive open) takes that variable's.
    my %variable;
    while ($text =~ /(?:[\w>\]]|[\w>]\s*[*&]+)\s+($namesRe)\s*[;={\[,)]/g) {
        my $name = $1;
        $variable{$name} = 1 unless $line->($-[1]) =~ /\b(?:return|case|else|throw|new|delete|goto)\s*$/;
    }
    while ($text =~ /(?:(?:[=(,{?:]|\breturn)\s*&\s*(::)?|(?<![\w:])(::))\b($namesRe)\b(?!\s*\()/g) {
        my ($global, $name, $start) = (defined $1 || defined $2, $3, $-[0]);
        next if $own{$name} || ($variable{$name} && !$global);
        # A macro that stands for the call is counted where it is called.
        next if $line->($start) =~ /^\s*#\s*define\s+(\w+)/ && exists $alias{$1};
        ++$found{"$file\t" . ($alias{$name} // $name)};
    }
    while ($text =~ /(?<![\w.>:]|->)(?:::)?std::(remove|rename)\s*\(/g) {
        $count->("std::$1", $+[0] - 1);
    }
    while ($text =~ /(?<![\w.>:]|->)(?:$fsRe)::($filesystemRe)\s*\(/g) {
        $count->("std::filesystem::$1", $+[0] - 1);
    }
    while ($text =~ /\bstd::(?:basic_)?(ofstream|fstream|filebuf)\b/g) {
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
