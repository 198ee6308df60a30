#!/bin/sh
# Regenerates the hero label font table and compares it byte for byte with the checked-in one.
# Exit 77 (skipped) when the installed font is not the one the table was made from.
set -u
gen=$1 font=$2 want=$3 table=$4 out=$5
if [ ! -r "$font" ]; then
  echo "$font is not installed: skipped"
  exit 77
fi
have=$(sha256sum "$font" | cut -d' ' -f1)
if [ "$have" != "$want" ]; then
  echo "the installed font's SHA-256 is $have, the table was made from $want: skipped"
  exit 77
fi
"$gen" "$font" "$out" || exit 1
if ! cmp "$out" "$table"; then
  echo "the generated table $out differs from $table (rebuild it with the hero_glyphs_regen target)"
  exit 1
fi
echo "the table matches the generator's output"
