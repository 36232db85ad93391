#!/usr/bin/env bash
# check_options_in_page.sh TOOL PAGE: every option that TOOL --help lists is
# described in the OPTIONS section of its manual page, and every option that
# section describes is one that --help lists, so that the two cannot drift.
# Options are read from --help as CLI11 prints them (each option line starts
# with its names, separated by commas) and from the page as man shows it (each
# description starts with a line of the option's names).
# Exits 77 (skipped) where groff is not installed.
set -euo pipefail
tool=$1
page=$2
fail() { printf '%s: %s\n' "$(basename "$page")" "$*" >&2; exit 1; }
command -v groff >/dev/null || { echo "groff is missing (Debian: groff-base): not checked"; exit 77; }

# names LINES...: the option names in lines of "-a,--all WHAT, --b WHAT", one a line.
names() { tr ',' '\n' | awk '{print $1}' | grep -E '^--?[A-Za-z0-9]' | sort -u; }

help=$("$tool" --help) || fail "$tool --help fails"
from_help=$(printf '%s\n' "$help" | grep -E '^ {1,8}-' | names || true)
[ "$(printf '%s\n' "$from_help" | grep -c .)" -ge 2 ] || fail "found no options in $tool --help"

# Wide and unhyphenated, so that no option is broken across lines.
text=$(LC_ALL=C groff -t -man -Tascii -P-cbou -rLL=250n -rHY=0 "$page")
from_page=$(printf '%s\n' "$text" | awk '/^[A-Z]/ {section = $0; next} section == "OPTIONS" && /^       -/' | names || true)
[ -n "$from_page" ] || fail "the page has no OPTIONS section with options"

missing=$(comm -23 <(printf '%s\n' "$from_help") <(printf '%s\n' "$from_page"))
[ -z "$missing" ] || fail "$(basename "$tool") --help has options the page does not describe:" $missing
extra=$(comm -13 <(printf '%s\n' "$from_help") <(printf '%s\n' "$from_page"))
[ -z "$extra" ] || fail "the page describes options that $(basename "$tool") --help does not have:" $extra
echo "$(basename "$tool"): $(printf '%s\n' "$from_help" | wc -l) options, each in the page and in --help"
