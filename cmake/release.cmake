# The release's facts, each kept in one place and read from there:
#   packaging/changelog  the latest entry gives the version (it must be the project's), the
#                        maintainer and the release date (the manual page's date);
#   LICENSE              its "Copyright (c) ..." line gives the copyright notice.
set(DESCTREE_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/changelog)
set(DESCTREE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${DESCTREE_CHANGELOG} ${DESCTREE_LICENSE})

# The first line of a file that matches regex, or a fatal error that names the file.
function(desctree_first_match file regex out)
  file(STRINGS ${file} lines REGEX "${regex}" LIMIT_COUNT 1)
  if(NOT lines)
    message(FATAL_ERROR "${file}: no line matches ${regex}")
  endif()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

desctree_first_match(${DESCTREE_CHANGELOG} "^${PROJECT_NAME} \\(" heading)
string(REGEX REPLACE "^[^(]*\\(([^)]*)\\).*" "\\1" changelog_version "${heading}")
if(NOT changelog_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "${DESCTREE_CHANGELOG}: the latest entry is for ${changelog_version}, "
                      "the project is ${PROJECT_VERSION}")
endif()

# The trailer: " -- NAME <ADDRESS>  Www, DD Mmm YYYY HH:MM:SS +ZZZZ".
set(trailer_regex "^ -- (.+ <[^>]+>)  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) \
([0-9][0-9]:[0-9][0-9]:[0-9][0-9]) ([+-][0-9][0-9][0-9][0-9])$")
desctree_first_match(${DESCTREE_CHANGELOG} "${trailer_regex}" trailer)
string(REGEX MATCH "${trailer_regex}" trailer "${trailer}")
set(DESCTREE_MAINTAINER "${CMAKE_MATCH_1}")
set(release_day "${CMAKE_MATCH_2}")
set(release_month_name "${CMAKE_MATCH_3}")
set(release_year "${CMAKE_MATCH_4}")
string(REPLACE ":" ";" release_time "${CMAKE_MATCH_5}")
set(release_zone "${CMAKE_MATCH_6}")
set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND month_names "${release_month_name}" month_index)
if(month_index EQUAL -1)
  message(FATAL_ERROR "${DESCTREE_CHANGELOG}: no month ${release_month_name} in the latest date")
endif()
math(EXPR release_month "${month_index} + 1")
foreach(part release_day release_month)
  string(LENGTH "${${part}}" length)
  if(length EQUAL 1)
    set(${part} "0${${part}}")
  endif()
endforeach()
set(DESCTREE_RELEASE_DATE "${release_year}-${release_month}-${release_day}")

# The same moment in seconds since 1970-01-01 00:00 UTC (DESCTREE_RELEASE_EPOCH), the time
# that the release's files carry (cmake/reproducible.cmake). Days are counted in a calendar
# whose years start on 1 March, so that the leap day ends a year.
function(desctree_decimal out text)  # "08" as 8: math() would read a leading 0 as octal
  string(REGEX REPLACE "^0+([0-9])" "\\1" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
desctree_decimal(year "${release_year}")
desctree_decimal(month "${release_month}")
desctree_decimal(day "${release_day}")
if(month LESS_EQUAL 2)
  math(EXPR year "${year} - 1")
endif()
math(EXPR march_month "(${month} + 9) % 12")
math(EXPR days "${year} * 365 + ${year} / 4 - ${year} / 100 + ${year} / 400 \
+ (153 * ${march_month} + 2) / 5 + ${day} - 1 - 719468")
list(GET release_time 0 hours)
list(GET release_time 1 minutes)
list(GET release_time 2 seconds)
string(SUBSTRING "${release_zone}" 0 1 zone_sign)
string(SUBSTRING "${release_zone}" 1 2 zone_hours)
string(SUBSTRING "${release_zone}" 3 2 zone_minutes)
foreach(part hours minutes seconds zone_hours zone_minutes)
  desctree_decimal(${part} "${${part}}")
endforeach()
math(EXPR DESCTREE_RELEASE_EPOCH "${days} * 86400 + ${hours} * 3600 + ${minutes} * 60 \
+ ${seconds} - (${zone_sign}1) * (${zone_hours} * 3600 + ${zone_minutes} * 60)")

desctree_first_match(${DESCTREE_LICENSE} "^Copyright \\(c\\) " DESCTREE_COPYRIGHT_NOTICE)
string(REGEX REPLACE "^Copyright \\(c\\) " "" DESCTREE_COPYRIGHT_HOLDERS
       "${DESCTREE_COPYRIGHT_NOTICE}")
