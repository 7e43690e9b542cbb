#!/usr/bin/env bash
# The manual pages render without a warning (groff exits 0 on warnings, so
# any word on standard error is a failure), with no alternating-font macro
# (.BR, .IR, ...) given more than two unquoted arguments, and with every
# word of the source shown as a word of its own: an argument list that runs
# words together shows them joined.
set -euo pipefail
status=0
for page in "$@"; do
  macros=-man
  grep -q '^\.Dd' "$page" && macros=-mandoc
  errors=$(groff "$macros" -Tutf8 -ww -z "$page" 2>&1 >/dev/null)
  if [ -n "$errors" ]; then
    printf '%s:\n%s\n' "$page" "$errors"
    status=1
  fi
  # perl is Essential on Debian, as groff's own scripts are written in it.
  groff "$macros" -Tutf8 -P-cbou -rLL=80n "$page" 2>/dev/null | perl -CS -e '
    use strict;
    use warnings;
    my $page = shift;
    open(my $source, "<:utf8", $page) or die "$page: $!";
    my (@words, $bad);
    while (my $line = <$source>) {
      chomp $line;
      next if $line =~ /^[.\x27]\\"/ || $line =~ /^\.TH\b/;
      if ($line =~ /^\.(BR|RB|IR|RI|BI|IB)\s+(.*)/) {
        my ($macro, $arguments) = ($1, $2);
        my $unquoted = grep { !/^"/ } ($arguments =~ /"(?:[^"]|"")*"|\S+/g);
        if ($unquoted > 2) {
          print "$page:$.: .$macro with $unquoted unquoted arguments\n";
          $bad = 1;
        }
      }
      if ($line =~ s/^\.\S*//) { $line =~ s/"//g; }
      $line =~ s/\\f(\[[^\]]*\]|\(..|.)//g;    # font changes
      $line =~ s/\\\(..|\\\[[^\]]*\]/ /g;       # special characters
      $line =~ s/\\[-e&|^~0]/ /g;
      $line =~ s/\\(.)/$1/g;
      push @words, $line =~ /[A-Za-z]+/g;
    }
    local $/;
    my $shown = <STDIN>;
    $shown =~ s/\x{2010}\s*\n\s*//g;          # a word hyphenated at a line end
    my @lines = grep { /\S/ } split /\n/, $shown;
    shift @lines;                               # the header and the footer
    pop @lines;
    my @shown = map { /[A-Za-z]+/g } @lines;
    for my $i (0 .. $#words) {
      next if defined $shown[$i] && $shown[$i] eq $words[$i];
      my $end = $i + 4;
      printf "%s: words run together or lost: the source has \"%s\", the page shows \"%s\"\n",
        $page, join(" ", grep { defined } @words[$i .. $end]),
        join(" ", grep { defined } @shown[$i .. $end]);
      exit 1;
    }
    exit($bad ? 1 : 0);
  ' "$page" || status=1
done
exit $status
