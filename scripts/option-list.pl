#!/usr/bin/env perl
# The Linux program's options, read from their one table (kOptions in
# src/platform/gtk/gtk_command_line.cpp, which --help lists too):
#
#   option-list.pl man             the manual page's OPTIONS entries (roff)
#   option-list.pl guide           the guide's list (Markdown, Japanese)
#   option-list.pl --update FILE   rewrites the list between FILE's markers
#   option-list.pl --check FILE    exits 1 when FILE's list is not the table's
#
# The markers are the lines "<!-- options: begin -->" and
# "<!-- options: end -->".
use strict;
use warnings;
use utf8;
use open qw(:std :encoding(UTF-8));
use Encode qw(decode);
use File::Basename qw(dirname);

my $table_file = dirname(__FILE__) . '/../src/platform/gtk/gtk_command_line.cpp';

sub read_table {
  open(my $in, '<', $table_file) or die "option-list: $table_file: $!\n";
  local $/;
  my $source = <$in>;
  my ($table) = $source =~ /\bkOptions\[\]\s*=\s*\{(.*?)\n\};/s
    or die "option-list: no kOptions table in $table_file\n";
  my $literal = qr/"(?:[^"\\]|\\.)*"/;
  my $text = qr/(?:$literal\s*)+/;
  my @options;
  while ($table =~ /\{\s*($text),\s*($text),\s*($text),\s*\w+\s*\}/g) {
    push @options, { name => joined($1), help => joined($2), manual => joined($3) };
  }
  @options or die "option-list: no rows read from kOptions in $table_file\n";
  # Every row must have been read: as many rows as names that start one.
  my $rows = () = $table =~ /\{\s*"--/g;
  $rows == @options or die "option-list: read " . scalar(@options) . " of $rows rows of kOptions\n";
  return @options;
}

# Adjacent C string literals as one string.
sub joined {
  my ($literals) = @_;
  my $out = '';
  while ($literals =~ /"((?:[^"\\]|\\.)*)"/g) {
    (my $part = $1) =~ s/\\(.)/$1/g;
    $out .= $part;
  }
  return $out;
}

sub roff {
  my ($s) = @_;
  $s =~ s/\\/\\e/g;
  $s =~ s/-/\\-/g;
  $s =~ s/^([.'])/\\&$1/;
  return $s;
}

sub man {
  return join '', map { ".TP\n.B " . roff($_->{name}) . "\n" . roff($_->{manual}) . "\n" } @_;
}

sub guide {
  return join '', map { "- `colorprobe $_->{name}`: $_->{help}\n" } @_;
}

my @options = read_table();
my $mode = shift // '';
if ($mode eq 'man') {
  print man(@options);
} elsif ($mode eq 'guide') {
  print guide(@options);
} elsif ($mode eq '--update' || $mode eq '--check') {
  my $file = shift // die "option-list: $mode needs a file\n";
  my $name = decode('UTF-8', $file);
  open(my $in, '<', $file) or die "option-list: $name: $!\n";
  my $old = do { local $/; <$in> };
  close $in;
  my $new = $old;
  $new =~ s/(^<!-- options: begin -->\n).*?(^<!-- options: end -->$)/$1 . guide(@options) . $2/mse
    or die "option-list: $name has no <!-- options: begin --> ... <!-- options: end --> lines\n";
  if ($mode eq '--check') {
    if ($new ne $old) {
      print STDERR "option-list: the option list in $name is not the table's; run: "
        . "perl scripts/option-list.pl --update $name\n";
      exit 1;
    }
  } elsif ($new ne $old) {
    open(my $out, '>', $file) or die "option-list: $name: $!\n";
    print $out $new;
  }
} else {
  die "usage: option-list.pl man | guide | --update FILE | --check FILE\n";
}
