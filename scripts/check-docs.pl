#!/usr/bin/perl
# Checks what a reader of the README and the docs follows:
#   - every relative link and image of README.md and docs/*.md names a file
#     or folder of the checkout, and every #anchor a heading of the page it
#     points to (anchors as GitHub makes them from headings, Japanese ones
#     too);
#   - every command the README shows in code runs something that is there:
#     `bash scripts/x.sh` and `scripts/...` a file of the checkout, a
#     `colorprobe --option` an option of the Linux program, apt and the like
#     a command of this system; every path of the checkout it names in code
#     (src/..., tests/..., docs/..., globs too) exists;
#   - the README names, in code, every package that run.sh installs (the
#     sets run and display of scripts/install-deps.sh).
#
#   check-docs.pl [ROOT]      ROOT: the checkout (default: this script's)
#   check-docs.pl --self-test faults in a small tree of its own must each
#                             be found, and a right tree must pass
#
# Prints one line per fault and exits 1 when there is any.
use strict;
use warnings;
use utf8;
use File::Basename qw(dirname);
use File::Spec;
use File::Temp qw(tempdir);
use File::Path qw(make_path);

binmode STDOUT, ':encoding(UTF-8)';
binmode STDERR, ':encoding(UTF-8)';

sub read_text {
  my ($path) = @_;
  open my $in, '<:encoding(UTF-8)', $path or die "check-docs: cannot read $path: $!\n";
  local $/;
  my $text = <$in>;
  close $in;
  return $text;
}

# The text with fenced code blocks blanked (their lines kept, so line
# numbers stay), and the fenced blocks themselves.
sub split_fences {
  my ($text) = @_;
  my (@prose, @code, $in_fence);
  for my $line (split /\n/, $text, -1) {
    if ($line =~ /^\s*(```|~~~)/) {
      $in_fence = !$in_fence;
      push @prose, '';
      next;
    }
    push @prose, $in_fence ? '' : $line;
    push @code, $line if $in_fence;
  }
  return (\@prose, \@code);
}

# GitHub's anchor of a heading: its text as shown (no markup), lower case,
# without punctuation or symbols, spaces as hyphens; a repeated one gets
# -1, -2, ...
sub anchors_of {
  my ($path) = @_;
  my ($prose) = split_fences(read_text($path));
  my (%anchors, %seen);
  for my $line (@$prose) {
    next unless $line =~ /^#{1,6}\s+(.*?)\s*#*\s*$/;
    my $text = $1;
    $text =~ s/!?\[([^\]]*)\]\([^)]*\)/$1/g;  # links and images: their text
    $text =~ s/<[^>]+>//g;                    # inline HTML
    $text =~ s/[`*]//g;                       # code and emphasis marks
    $text = lc $text;
    $text =~ s/[^\p{L}\p{M}\p{N}\p{Pc} -]//g;
    $text =~ s/ /-/g;
    my $anchor = $text;
    $anchor .= '-' . $seen{$text} if $seen{$text};
    $seen{$text}++;
    $anchors{$anchor} = 1;
  }
  return \%anchors;
}

# The inline code spans of a line.
sub code_spans {
  my ($line) = @_;
  my @spans;
  push @spans, $1 while $line =~ /`([^`]+)`/g;
  return @spans;
}

sub check_links {
  my ($root, $file, $faults) = @_;
  my ($prose) = split_fences(read_text("$root/$file"));
  my $dir = dirname($file);
  my %anchor_cache;
  for my $n (0 .. $#$prose) {
    my $line = $prose->[$n];
    $line =~ s/`[^`]*`//g;  # links in code are not links
    while ($line =~ /!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+"[^"]*")?\s*\)/g) {
      my $target = $1;
      next if $target =~ m{^[a-z][a-z0-9+.-]*:}i;  # http:, mailto:, ...
      my ($path, $anchor) = $target =~ /^([^#]*)(?:#(.*))?$/;
      my $where = "$file:" . ($n + 1);
      my $page = $path eq '' ? $file : File::Spec->canonpath("$dir/$path");
      $page =~ s{^\./}{};
      if ($path ne '' && !-e "$root/$page") {
        push @$faults, "$where: the link $target: no $page";
        next;
      }
      next unless defined $anchor && $anchor ne '';
      if ($page !~ /\.md$/ || -d "$root/$page") {
        push @$faults, "$where: the link $target: an anchor into $page, which is no page";
        next;
      }
      $anchor_cache{$page} //= anchors_of("$root/$page");
      push @$faults, "$where: the link $target: $page has no heading #$anchor"
        unless $anchor_cache{$page}{$anchor};
    }
  }
}

# The options the Linux program takes, as its command line spells them.
sub program_options {
  my ($root) = @_;
  my $source = "$root/src/platform/gtk/gtk_command_line.cpp";
  return {} unless -f $source;
  my ($text, %options) = (read_text($source));
  $options{$1} = 1 while $text =~ /"(--[a-z][a-z-]*)/g;
  return \%options;
}

sub command_exists {
  my ($name) = @_;
  for my $dir (split /:/, $ENV{PATH} // '/usr/bin:/bin') {
    return 1 if -x "$dir/$name";
  }
  return 0;
}

# What the README shows in code: commands and the checkout's paths.
sub check_commands {
  my ($root, $file, $faults) = @_;
  my ($prose, $code) = split_fences(read_text("$root/$file"));
  my $options = program_options($root);
  my @lines = map { [$_, $prose->[$_]] } 0 .. $#$prose;
  my @shown;
  for my $entry (@lines) {
    my ($n, $line) = @$entry;
    push @shown, ["$file:" . ($n + 1), $_] for code_spans($line);
  }
  push @shown, ["$file (a code block)", $_] for grep { /\S/ } @$code;
  for my $item (@shown) {
    my ($where, $span) = @$item;
    my @words = split ' ', $span;
    next unless @words;
    my $first = $words[0] eq 'sudo' && @words > 1 ? $words[1] : $words[0];
    if ($first eq 'bash' && @words > 1) {
      push @$faults, "$where: `$span`: no $words[1]" unless -f "$root/$words[1]";
      next;
    }
    if ($first eq 'colorprobe' || $first eq '/usr/bin/colorprobe') {
      for my $option (grep { /^--/ } @words) {
        push @$faults, "$where: `$span`: the program has no option $option"
          unless $options->{$option};
      }
      next;
    }
    if ($first =~ /^(apt|apt-get|dpkg|git|cmake|ctest)$/) {
      push @$faults, "$where: `$span`: no command $first here" unless command_exists($first);
      next;
    }
    # Paths of the checkout (a build's or a user's are not there to check).
    for my $word (@words) {
      next unless $word =~ m{^\.?/?((?:src|tests|docs|scripts|packaging|bench|assets|\.ci)/\S*)$};
      my $path = $1;
      $path =~ s/[,.;:]+$//;
      my @found = glob("$root/$path");
      push @$faults, "$where: `$span`: no $path" unless grep { -e } @found;
    }
  }
}

# The packages of a set of install-deps.sh, as its array lists them.
sub set_packages {
  my ($text, $set) = @_;
  return () unless $text =~ /^set_$set=\((.*?)\)/ms;
  my $list = $1;
  $list =~ s/#[^\n]*//g;
  return grep { !/^"?\$/ } split ' ', $list;
}

sub check_run_packages {
  my ($root, $faults) = @_;
  my $deps = "$root/scripts/install-deps.sh";
  return unless -f $deps;
  my $text = read_text($deps);
  my ($prose) = split_fences(read_text("$root/README.md"));
  my %named = map { $_ => 1 } map { code_spans($_) } @$prose;
  for my $set ('run', 'display') {
    for my $package (set_packages($text, $set)) {
      push @$faults, "README.md: run.sh installs $package (set $set), which the README does not name"
        unless $named{$package};
    }
  }
}

sub check_tree {
  my ($root) = @_;
  my @faults;
  opendir my $docs, "$root/docs" or die "check-docs: no docs folder in $root: $!\n";
  my @pages = ('README.md', map { "docs/$_" } sort grep { /\.md$/ } readdir $docs);
  closedir $docs;
  check_links($root, $_, \@faults) for @pages;
  check_commands($root, 'README.md', \@faults);
  check_run_packages($root, \@faults);
  return ([@pages], \@faults);
}

sub write_file {
  my ($path, $text) = @_;
  make_path(dirname($path));
  open my $out, '>:encoding(UTF-8)', $path or die "check-docs: cannot write $path: $!\n";
  print $out $text;
  close $out;
}

# A small checkout with one of each kind of reference, right; each case
# breaks one and must be found by its own message, and nothing else.
sub self_test {
  my $right_readme = join "\n",
    '# Tool', '', 'See [the guide](docs/guide.md#マスクの保存場所) and',
    '[its start](docs/guide.md#起動と終了linux), [this](#run-it), ![pic](docs/p.png).', '',
    '## Run it', '', '`bash scripts/run.sh`, `colorprobe --prompt`, `src/a/*.cpp`.', '',
    'It installs `g++`, `libgtk-3-dev` and `xvfb`.', '',
    '```', 'bash scripts/run.sh', '```', '';
  my $guide = join "\n", '# Guide', '', '## 起動と終了（Linux）', '', '## マスクの保存場所', '',
    'Back to [the README](../README.md#tool).', '';
  my @cases = (
    ['a right tree', sub { }, undef],
    ['a missing page', sub { $_[0] =~ s{docs/guide\.md#マ}{docs/gone.md#マ} },
     qr{README\.md:3: the link docs/gone\.md#.*: no docs/gone\.md}],
    ['a Japanese anchor that no heading makes',
     sub { $_[0] =~ s{#マスクの保存場所}{#マスクの場所} },
     qr{README\.md:3: the link .*: docs/guide\.md has no heading #マスクの場所}],
    ['an anchor in the same page', sub { $_[0] =~ s{\(#run-it\)}{(#run)} },
     qr{README\.md:4: the link #run: README\.md has no heading #run}],
    ['a missing picture', sub { $_[0] =~ s{docs/p\.png}{docs/q.png} },
     qr{README\.md:4: the link docs/q\.png: no docs/q\.png}],
    ['a script that is not there', sub { $_[0] =~ s{`bash scripts/run\.sh`}{`bash scripts/go.sh`} },
     qr{README\.md:8: `bash scripts/go\.sh`: no scripts/go\.sh}],
    ['a script in a code block', sub { $_[0] =~ s{\nbash scripts/run\.sh\n}{\nbash scripts/walk.sh\n} },
     qr{README\.md \(a code block\): `bash scripts/walk\.sh`: no scripts/walk\.sh}],
    ['an option the program does not take', sub { $_[0] =~ s{--prompt}{--ask} },
     qr{`colorprobe --ask`: the program has no option --ask}],
    ['a package run.sh installs that the README leaves out', sub { $_[0] =~ s{ and `xvfb`}{} },
     qr{run\.sh installs xvfb \(set display\), which the README does not name}],
    ['a path of the checkout that is not there', sub { $_[0] =~ s{src/a/\*\.cpp}{src/b/*.cpp} },
     qr{`src/b/\*\.cpp`: no src/b/\*\.cpp}],
  );
  my $failed = 0;
  for my $case (@cases) {
    my ($name, $break, $expected) = @$case;
    my $root = tempdir(CLEANUP => 1);
    my $readme = $right_readme;
    $break->($readme);
    write_file("$root/README.md", $readme);
    write_file("$root/docs/guide.md", $guide);
    write_file("$root/docs/p.png", "picture\n");
    write_file("$root/scripts/run.sh", "true\n");
    write_file("$root/src/a/one.cpp", "\n");
    write_file("$root/scripts/install-deps.sh",
               "set_run=(g++\n  libgtk-3-dev) # the build\nset_display=(xvfb)\nset_all=(\"\${set_run[@]}\" gdb)\n");
    write_file("$root/src/platform/gtk/gtk_command_line.cpp", "\"--prompt\" \"--help\"\n");
    my (undef, $faults) = check_tree($root);
    my $ok = defined $expected ? (@$faults == 1 && $faults->[0] =~ $expected) : !@$faults;
    printf "%s: %s\n", $ok ? 'ok' : 'FAILED', $name;
    print "  found: $_\n" for @$faults;
    $failed ||= !$ok;
  }
  return $failed ? 1 : 0;
}

if (@ARGV && $ARGV[0] eq '--self-test') {
  exit self_test();
}
my $root = @ARGV ? $ARGV[0] : File::Spec->rel2abs(dirname(__FILE__) . '/..');
my ($pages, $faults) = check_tree($root);
print "$_\n" for @$faults;
printf "check-docs: %d pages, %s\n", scalar @$pages,
  @$faults ? scalar(@$faults) . ' broken references' : 'every link, anchor and command found';
exit(@$faults ? 1 : 0);
