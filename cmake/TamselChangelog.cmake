# CHANGELOG.md read by the build: the newest release (its date dates the manual
# pages) and the Debian changelog made from it, so that the two never disagree.
#
# CHANGELOG.md keeps to Keep a Changelog: a release is `## [X.Y.Z] - YYYY-MM-DD`,
# its groups `### Added` and the like, each entry a `- ` line with its
# continuation lines indented by two spaces. An `## [Unreleased]` section is
# left out: Debian's changelog names released versions only. Anything else
# inside a release is refused rather than silently dropped.
#
# Each release becomes one Debian entry, newest first, with the groups as
# top-level items and the entries under them, wrapped to fit 80 columns:
#
#   tamsel (0.2.0-1) unstable; urgency=medium
#
#     * Added:
#       - The Apache License 2.0 ...
#
#    -- Maintainer <address>  Thu, 24 Dec 2026 12:00:00 +0000

# tamsel_changelog_newest(MARKDOWN VERSION_VAR EPOCH_VAR): the newest release's
# version and its date as seconds since 1970 (noon UTC), as SOURCE_DATE_EPOCH
# wants it.
function(tamsel_changelog_newest markdown version_var epoch_var)
  # A build reads it again when it changes (no-op in script mode).
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${markdown}")
  file(READ "${markdown}" text)
  if(NOT text MATCHES "\n## \\[([0-9]+\\.[0-9]+\\.[0-9]+)\\] - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\n")
    message(FATAL_ERROR "${markdown} names no released version ('## [X.Y.Z] - YYYY-MM-DD')")
  endif()
  set(version ${CMAKE_MATCH_1})
  set(y ${CMAKE_MATCH_2})
  math(EXPR m "${CMAKE_MATCH_3}")
  math(EXPR d "${CMAKE_MATCH_4}")
  # Days since 1970-01-01 in the proleptic Gregorian calendar (years from 1970
  # on, so no negative division).
  if(m LESS_EQUAL 2)
    math(EXPR y "${y} - 1")
    math(EXPR m "${m} + 9")
  else()
    math(EXPR m "${m} - 3")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR yoe "${y} - ${era} * 400")
  math(EXPR doy "(153 * ${m} + 2) / 5 + ${d} - 1")
  math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
  math(EXPR days "${era} * 146097 + ${doe} - 719468")
  math(EXPR epoch "${days} * 86400 + 43200")
  set(${version_var} ${version} PARENT_SCOPE)
  set(${epoch_var} ${epoch} PARENT_SCOPE)
endfunction()

# tamsel_rfc2822_date(YEAR MONTH DAY OUT): the date as Debian's changelog writes
# it, at noon UTC (the markdown gives the day only).
function(tamsel_rfc2822_date year month day out)
  # Sakamoto's day of the week: 0 is Sunday.
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR m "${month}")  # strips a leading zero
  math(EXPR d "${day}")
  math(EXPR i "${m} - 1")
  list(GET offsets ${i} offset)
  set(y ${year})
  if(m LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${d}) % 7")
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET weekdays ${weekday} weekday_name)
  list(GET months ${i} month_name)
  if(d LESS 10)
    set(d "0${d}")
  endif()
  set(${out} "${weekday_name}, ${d} ${month_name} ${year} 12:00:00 +0000" PARENT_SCOPE)
endfunction()

# _tamsel_wrap(TEXT FIRST_PREFIX NEXT_PREFIX OUT): TEXT as lines of at most 79
# characters, the first behind FIRST_PREFIX, the others behind NEXT_PREFIX.
function(_tamsel_wrap text first next out)
  string(REGEX REPLACE "[ \t]+" ";" words "${text}")
  set(lines "")
  set(line "${first}")
  set(empty TRUE)
  foreach(word IN LISTS words)
    if(word STREQUAL "")
      continue()
    endif()
    # Each token stands for one character.
    string(REGEX REPLACE "<(semicolon|lbracket|rbracket)>" "x" measured "${line} ${word}")
    string(LENGTH "${measured}" length)
    if(empty)
      string(APPEND line "${word}")
      set(empty FALSE)
    elseif(length GREATER 79)
      string(APPEND lines "${line}\n")
      set(line "${next}${word}")
    else()
      string(APPEND line " ${word}")
    endif()
  endforeach()
  string(APPEND lines "${line}\n")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# tamsel_debian_changelog(MARKDOWN OUTPUT SOURCE REVISION MAINTAINER NEWEST_VAR):
# writes OUTPUT from MARKDOWN for the source package SOURCE, each version with
# the Debian revision REVISION; NEWEST_VAR is set to the newest version released.
function(tamsel_debian_changelog markdown output source revision maintainer newest_var)
  file(READ "${markdown}" text)
  # Semicolons split CMake lists and brackets stop them splitting: all three
  # travel as tokens.
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<lbracket>" text "${text}")
  string(REPLACE "]" "<rbracket>" text "${text}")
  set(result "")
  set(newest "")
  set(in_release FALSE)  # inside a release's section
  set(skipping FALSE)    # inside [Unreleased]
  set(item "")           # the entry being read, joined into one line
  set(trailer "")
  set(number 0)

  # Ends the entry being read, if any, appending it to the result.
  macro(_tamsel_flush_item)
    if(NOT item STREQUAL "")
      string(REPLACE "`" "" item "${item}")
      _tamsel_wrap("${item}" "    - " "      " wrapped)
      string(APPEND result "${wrapped}")
      set(item "")
    endif()
  endmacro()
  macro(_tamsel_end_release)
    _tamsel_flush_item()
    if(in_release)
      string(APPEND result "\n -- ${maintainer}  ${trailer}\n")
      set(in_release FALSE)
    endif()
  endmacro()

  # Line by line without a CMake list, whose brackets and empty elements bite.
  while(NOT text STREQUAL "")
    string(FIND "${text}" "\n" end)
    if(end EQUAL -1)
      set(line "${text}")
      set(text "")
    else()
      string(SUBSTRING "${text}" 0 ${end} line)
      math(EXPR end "${end} + 1")
      string(SUBSTRING "${text}" ${end} -1 text)
    endif()
    math(EXPR number "${number} + 1")
    if(line MATCHES "^## <lbracket>([0-9]+\\.[0-9]+\\.[0-9]+)<rbracket> - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
      set(version ${CMAKE_MATCH_1})
      set(year ${CMAKE_MATCH_2})
      set(month ${CMAKE_MATCH_3})
      set(day ${CMAKE_MATCH_4})
      _tamsel_end_release()
      if(NOT result STREQUAL "")
        string(APPEND result "\n")
      endif()
      if(newest STREQUAL "")
        set(newest ${version})
      endif()
      tamsel_rfc2822_date(${year} ${month} ${day} trailer)
      string(APPEND result "${source} (${version}-${revision}) unstable; urgency=medium\n\n")
      set(in_release TRUE)
      set(skipping FALSE)
      set(has_group FALSE)
    elseif(line MATCHES "^## <lbracket>Unreleased<rbracket>")
      _tamsel_end_release()
      set(skipping TRUE)
    elseif(line MATCHES "^## ")
      message(FATAL_ERROR "${markdown}:${number}: a release heading is '## [X.Y.Z] - YYYY-MM-DD'")
    elseif(skipping OR NOT in_release)
      # The introduction and the unreleased changes.
    elseif(line MATCHES "^### (.+)$")
      _tamsel_flush_item()
      if(has_group)
        string(APPEND result "\n")
      endif()
      string(APPEND result "  * ${CMAKE_MATCH_1}:\n")
      set(has_group TRUE)
    elseif(line MATCHES "^- (.+)$")
      if(NOT has_group)
        message(FATAL_ERROR "${markdown}:${number}: an entry before any '### ' group")
      endif()
      _tamsel_flush_item()
      set(item "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  +(.+)$" AND NOT item STREQUAL "")
      string(APPEND item " ${CMAKE_MATCH_1}")
    elseif(line MATCHES "^[ \t]*$")
      _tamsel_flush_item()
    else()
      message(FATAL_ERROR "${markdown}:${number}: not a heading, an entry or its continuation")
    endif()
  endwhile()
  _tamsel_end_release()
  if(newest STREQUAL "")
    message(FATAL_ERROR "${markdown} names no released version ('## [X.Y.Z] - YYYY-MM-DD')")
  endif()
  string(REPLACE "<semicolon>" ";" result "${result}")
  string(REPLACE "<lbracket>" "[" result "${result}")
  string(REPLACE "<rbracket>" "]" result "${result}")
  file(WRITE "${output}" "${result}")
  set(${newest_var} ${newest} PARENT_SCOPE)
endfunction()
