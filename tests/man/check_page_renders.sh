#!/usr/bin/env bash
# check_page_renders.sh PAGE: the manual page renders without a single warning,
# once through groff with every warning on and once as man(1) shows it at 80
# columns (as lintian looks at it), and its NAME line makes a whatis entry.
# Exits 77 (skipped) where groff or man-db is not installed.
set -euo pipefail
page=$1
fail() { printf '%s: %s\n' "$page" "$*" >&2; exit 1; }
for tool in groff man lexgrog col; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (Debian: groff-base, man-db): not checked"; exit 77; }
done
[ -s "$page" ] || fail "missing or empty"

said=$(LC_ALL=C.UTF-8 groff -t -ww -man -z "$page" 2>&1) || fail "groff fails: $said"
[ -z "$said" ] || fail "groff warns: $said"
said=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) \
  || fail "man fails: $said"
[ -z "$said" ] || fail "man warns at 80 columns: $said"

# Nothing wider than the 80 columns it was laid out for: literal blocks are not
# filled, so a long example line runs off the terminal.
wide=$(MANWIDTH=80 man -E ascii -l "$page" 2>/dev/null | col -bx | awk 'length > 80')
[ -z "$wide" ] || fail "lines wider than 80 columns:" $'\n'"$wide"

# lexgrog reads the NAME section as mandb does for whatis and apropos.
whatis=$(lexgrog "$page") || fail "no whatis entry: the NAME section is not 'name - what it does'"
name=$(basename "$page")
name=${name%.*}
[[ "$whatis" == *"\"$name - "* ]] || fail "the whatis entry does not name $name: $whatis"
echo "$whatis"
