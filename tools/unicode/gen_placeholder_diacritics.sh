#!/usr/bin/env bash
# Prints the row/column diacritics of image placeholder cells as a C++ initialiser: the combining
# marks of class 230 (Mn) that have no canonical decomposition, take part in none, and were
# assigned by Unicode 6.0, in code point order. The position in the list is the number a mark
# encodes. Uses python3's unicodedata for the properties and perl's Unicode::UCD for the age.
set -euo pipefail
python3 - <<'PY' |
import unicodedata
used = set()
for cp in range(0x110000):
    d = unicodedata.decomposition(chr(cp))
    if d and not d.startswith('<'):
        used.update(int(x, 16) for x in d.split())
for cp in range(0x110000):
    c = chr(cp)
    if unicodedata.category(c) == 'Mn' and unicodedata.combining(c) == 230 \
            and not unicodedata.decomposition(c) and cp not in used:
        print(cp)
PY
perl -MUnicode::UCD=charprop -ne 'chomp; my $a = charprop($_, "Age"); $a =~ s/^V//; $a =~ s/_/./;
  push @k, $_ if $a <= 6.0; END { my $i = 0; for (@k) { printf "0x%X,%s", $_, (++$i % 10 ? " " : "\n") } print "\n" }'
