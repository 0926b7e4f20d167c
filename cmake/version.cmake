# OFM_FULL_VERSION: the version a build carries in its package and in the
# program, different for every content a build can have.
#
# - The release itself: PROJECT_VERSION. The release's commit is the one
#   CHANGELOG.md names in its heading ("## X.Y.Z (DATE, commit HASH)");
#   until it names one, the commit that last changed the project() line.
# - Any later commit: PROJECT_VERSION+N.gHASH, N the commits since the
#   release, so that a later build of one line of work sorts after an
#   earlier one (dpkg compares N as a number).
# - Uncommitted changes add ".dirty".
# - A tree without git (a copy, an export): PROJECT_VERSION+src.HASH, HASH
#   of the files the program and its package are made from.
#
# Configure runs again at each commit or checkout, so that the version
# follows it.

function(_ofm_git out)
  execute_process(COMMAND ${OFM_GIT} -C ${PROJECT_SOURCE_DIR} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0)
    set(${out} "${text}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

set(OFM_FULL_VERSION "")
find_program(OFM_GIT git)
if(OFM_GIT)
  _ofm_git(_ofm_top rev-parse --show-toplevel)
endif()
if(_ofm_top)
  get_filename_component(_ofm_top "${_ofm_top}" REALPATH)
  get_filename_component(_ofm_src "${PROJECT_SOURCE_DIR}" REALPATH)
endif()
# Only the source tree's own repository counts, not one it happens to sit in.
if(_ofm_top AND _ofm_top STREQUAL _ofm_src)
  _ofm_git(_ofm_head rev-parse --short=7 HEAD)
endif()
if(_ofm_head)
  file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md _ofm_heading
    REGEX "^## ${PROJECT_VERSION} \\(.*commit [0-9a-f]+\\)")
  set(_ofm_release "")
  if(_ofm_heading MATCHES "commit ([0-9a-f]+)\\)")
    _ofm_git(_ofm_release rev-parse --verify --quiet "${CMAKE_MATCH_1}^{commit}")
  endif()
  if(NOT _ofm_release)
    _ofm_git(_ofm_release log -1 --format=%H -G "^project\\(" -- CMakeLists.txt)
  endif()
  if(_ofm_release)
    _ofm_git(_ofm_since rev-list --count "${_ofm_release}..HEAD")
  else()
    _ofm_git(_ofm_since rev-list --count HEAD)
  endif()
  if(_ofm_since STREQUAL "0")
    set(OFM_FULL_VERSION ${PROJECT_VERSION})
  else()
    set(OFM_FULL_VERSION ${PROJECT_VERSION}+${_ofm_since}.g${_ofm_head})
  endif()
  _ofm_git(_ofm_changes status --porcelain --untracked-files=no)
  if(_ofm_changes)
    string(APPEND OFM_FULL_VERSION .dirty)
  endif()
  _ofm_git(_ofm_head_log rev-parse --git-path logs/HEAD)
  _ofm_git(_ofm_head_file rev-parse --git-path HEAD)
  foreach(_f IN ITEMS ${_ofm_head_log} ${_ofm_head_file})
    if(NOT IS_ABSOLUTE ${_f})
      set(_f ${PROJECT_SOURCE_DIR}/${_f})
    endif()
    if(EXISTS ${_f})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_f})
    endif()
  endforeach()
else()
  file(GLOB_RECURSE _ofm_sources LIST_DIRECTORIES false RELATIVE ${PROJECT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/app/* ${PROJECT_SOURCE_DIR}/board/* ${PROJECT_SOURCE_DIR}/oled/*
    ${PROJECT_SOURCE_DIR}/packaging/* ${PROJECT_SOURCE_DIR}/cmake/*)
  list(APPEND _ofm_sources CMakeLists.txt CHANGELOG.md)
  list(SORT _ofm_sources)
  set(_ofm_all "")
  foreach(_f IN LISTS _ofm_sources)
    file(SHA256 ${PROJECT_SOURCE_DIR}/${_f} _h)
    string(APPEND _ofm_all "${_f} ${_h}\n")
  endforeach()
  string(SHA256 _ofm_sum "${_ofm_all}")
  string(SUBSTRING ${_ofm_sum} 0 12 _ofm_sum)
  set(OFM_FULL_VERSION ${PROJECT_VERSION}+src.${_ofm_sum})
endif()
message(STATUS "oled-fan-monitor: version ${OFM_FULL_VERSION}")
# For the package checks, which compare a package with the build it came
# from, not with a build configured before a later edit.
file(WRITE ${PROJECT_BINARY_DIR}/ofm-version.txt "${OFM_FULL_VERSION}\n")
