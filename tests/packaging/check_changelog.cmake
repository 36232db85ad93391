# cmake -DSOURCE_DIR=... -DVERSION=X.Y.Z -DWORK=dir -P check_changelog.cmake
# How the build reads CHANGELOG.md: the dates it computes, the Debian changelog
# it writes from a small markdown whose every line is known, what it refuses,
# and the project's own CHANGELOG.md, whose newest release is the build's version.
include(${SOURCE_DIR}/cmake/TamselChangelog.cmake)
file(MAKE_DIRECTORY ${WORK})
# Each failed check is reported, and the script fails at its end.
set(failures 0)
macro(fail message)
  message(SEND_ERROR "${message}")
  math(EXPR failures "${failures} + 1")
endmacro()
macro(expect_equal got want what)
  if(NOT "${got}" STREQUAL "${want}")
    fail("${what}: '${got}', not '${want}'")
  endif()
endmacro()

# Days of the week and seconds since 1970 (checked against date(1)), across
# leap days, a century that is no leap year and a turn of the year.
foreach(row
    "1970 01 01;Thu, 01 Jan 1970;43200"
    "2000 02 29;Tue, 29 Feb 2000;951825600"
    "2000 03 01;Wed, 01 Mar 2000;951912000"
    "2024 12 31;Tue, 31 Dec 2024;1735646400"
    "2026 12 24;Thu, 24 Dec 2026;1798113600"
    "2027 01 01;Fri, 01 Jan 2027;1798804800"
    "2100 03 01;Mon, 01 Mar 2100;4107585600")
  list(GET row 0 ymd)
  list(GET row 1 want_date)
  list(GET row 2 want_epoch)
  string(REPLACE " " ";" ymd "${ymd}")
  list(GET ymd 0 y)
  list(GET ymd 1 m)
  list(GET ymd 2 d)
  tamsel_rfc2822_date(${y} ${m} ${d} got)
  expect_equal("${got}" "${want_date} 12:00:00 +0000" "${y}-${m}-${d} in a Debian changelog")
  file(WRITE ${WORK}/dated.md "# Changelog\n\n## [1.2.3] - ${y}-${m}-${d}\n\n### Added\n\n- x\n")
  tamsel_changelog_newest(${WORK}/dated.md version epoch)
  expect_equal("${version} ${epoch}" "1.2.3 ${want_epoch}" "${y}-${m}-${d}: the version and seconds since 1970")
endforeach()

# A small changelog: the unreleased section left out, semicolons and brackets
# kept, a long entry wrapped within 80 columns, entries continued on indented
# lines joined, backticks dropped.
file(WRITE ${WORK}/small.md [[
# Changelog

Introduction text; not part of any release.

## [Unreleased]

### Added

- Not released yet.

## [0.3.0] - 2027-01-01

### Added

- A `--flag` [with brackets]; and a semicolon.
- A long entry that goes on and on, well past the width of one line of a
  Debian changelog, so that it has to be wrapped onto a second line there.

### Fixed

- One fix.

## [0.2.0] - 2026-12-24

### Changed

- Two.
]])
tamsel_debian_changelog(${WORK}/small.md ${WORK}/small.Debian tamsel 1 "A Maintainer <a@example.invalid>" newest)
file(READ ${WORK}/small.Debian got)
set(want [[
tamsel (0.3.0-1) unstable; urgency=medium

  * Added:
    - A --flag [with brackets]; and a semicolon.
    - A long entry that goes on and on, well past the width of one line of a
      Debian changelog, so that it has to be wrapped onto a second line there.

  * Fixed:
    - One fix.

 -- A Maintainer <a@example.invalid>  Fri, 01 Jan 2027 12:00:00 +0000

tamsel (0.2.0-1) unstable; urgency=medium

  * Changed:
    - Two.

 -- A Maintainer <a@example.invalid>  Thu, 24 Dec 2026 12:00:00 +0000
]])
expect_equal("${newest}" "0.3.0" "the newest release of small.md")
if(NOT got STREQUAL want)
  fail("small.md gives\n${got}\ninstead of\n${want}")
endif()

# Lines that are neither headings, entries nor their continuations are refused
# rather than dropped.
file(WRITE ${WORK}/stray.md "# Changelog\n\n## [1.0.0] - 2027-01-01\n\n### Added\n\n- Fine.\nstray text\n")
file(WRITE ${WORK}/stray.cmake
  "include(${SOURCE_DIR}/cmake/TamselChangelog.cmake)\n"
  "tamsel_debian_changelog(${WORK}/stray.md ${WORK}/stray.Debian tamsel 1 \"M <m@example.invalid>\" v)\n")
execute_process(COMMAND ${CMAKE_COMMAND} -P ${WORK}/stray.cmake RESULT_VARIABLE status ERROR_VARIABLE error)
string(REGEX REPLACE "[ \n]+" " " error "${error}")  # CMake wraps its messages
if(status EQUAL 0 OR NOT error MATCHES "stray.md:8: not a heading")
  fail("a stray line is not refused: ${error}")
endif()

# The project's own changelog.
tamsel_debian_changelog(${SOURCE_DIR}/CHANGELOG.md ${WORK}/changelog.Debian tamsel 1
                        "Tamsel developers <developers@tamsel.invalid>" newest)
expect_equal("${newest}" "${VERSION}" "CHANGELOG.md's newest release against the build's version")
file(STRINGS ${WORK}/changelog.Debian lines)
foreach(line IN LISTS lines)
  string(LENGTH "${line}" length)
  if(NOT line MATCHES "^ -- " AND length GREATER 80)
    fail("a line of the Debian changelog is wider than 80 columns: ${line}")
  endif()
endforeach()
file(READ ${SOURCE_DIR}/CHANGELOG.md markdown)
# Entries of released versions only: an [Unreleased] section is left out.
string(FIND "${markdown}" "\n## [${VERSION}]" released)
string(SUBSTRING "${markdown}" ${released} -1 markdown)
string(REGEX MATCHALL "\n- " entries "${markdown}")
file(READ ${WORK}/changelog.Debian debian)
string(REGEX MATCHALL "\n    - " items "${debian}")
list(LENGTH entries entry_count)
list(LENGTH items item_count)
expect_equal("${item_count}" "${entry_count}" "the entries of CHANGELOG.md in its Debian changelog")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} checks of the changelog failed")
endif()
message(STATUS "changelog: dates, the small changelog, refusal and CHANGELOG.md (${entry_count} entries, ${newest}) as they should be")
