# OFM_FULL_VERSION: the version a build carries in its package and in the
# program, different for every content a build can have, or saying that it
# cannot tell.
#
# - The release itself: PROJECT_VERSION. The release's commit is the one
#   CHANGELOG.md names in its heading ("## X.Y.Z (DATE, commit HASH)");
#   until it names one, the commit that last changed the project() line.
# - Any later commit: PROJECT_VERSION+N.gHASH, N the commits since the
#   release, so that a later build of one line of work sorts after an
#   earlier one (dpkg compares N as a number).
# - A shallow clone, whose commits since the release cannot be counted:
#   PROJECT_VERSION+shallow.YYYYMMDD.HHMMSS.gHASH, the commit's date (UTC).
#   It sorts above every counted build of the release, and shallow builds
#   among themselves by date; also at the release's own commit, which a
#   cut history cannot tell.
# - Uncommitted changes to tracked files add ".dirty.DIFF", DIFF a hash of
#   the changes, so that two different edits never share a version; at the
#   release's commit the count is written out (+0.gHASH), so that such a
#   build sorts after the release and before the next commit.
# - A tree that is not a repository's top (a copy, an export, also one
#   inside another repository): PROJECT_VERSION+src.HASH, HASH of the files
#   the program and its package are made from.
#
# Worked out at configure and again at every build (the target
# ofm_version, this file run as a script): the build's ofm_version.h and
# ofm-version.txt follow each commit, checkout and edit, and are rewritten
# only when the version changed.

function(_ofm_git out src)
  # The repository is the source tree's, whatever a caller (a git hook) set.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=GIT_DIR --unset=GIT_WORK_TREE TZ=UTC
      ${OFM_GIT} -C ${src} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0)
    set(${out} "${text}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# The sources' hash, for a tree without git of its own.
function(_ofm_sources_version out src version)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${src}
    ${src}/app/* ${src}/board/* ${src}/oled/* ${src}/packaging/* ${src}/cmake/*)
  list(APPEND files CMakeLists.txt CHANGELOG.md)
  list(SORT files)
  set(all "")
  foreach(f IN LISTS files)
    if(EXISTS ${src}/${f})
      file(SHA256 ${src}/${f} h)
      string(APPEND all "${f} ${h}\n")
    endif()
  endforeach()
  string(SHA256 sum "${all}")
  string(SUBSTRING ${sum} 0 12 sum)
  set(${out} ${version}+src.${sum} PARENT_SCOPE)
endfunction()

function(_ofm_version out src version)
  set(top "")
  if(OFM_GIT)
    _ofm_git(top ${src} rev-parse --show-toplevel)
  endif()
  if(top)
    get_filename_component(top "${top}" REALPATH)
    get_filename_component(real_src "${src}" REALPATH)
  endif()
  set(head "")
  # Only the source tree's own repository counts, not one it happens to sit in.
  if(top AND top STREQUAL real_src)
    _ofm_git(head ${src} rev-parse --short=7 HEAD)
  endif()
  if(NOT head)
    _ofm_sources_version(v ${src} ${version})
    set(${out} ${v} PARENT_SCOPE)
    return()
  endif()
  _ofm_git(shallow ${src} rev-parse --is-shallow-repository)
  set(release "")
  file(STRINGS ${src}/CHANGELOG.md heading REGEX "^## ${version} \\(.*commit [0-9a-f]+\\)")
  if(heading MATCHES "commit ([0-9a-f]+)\\)")
    _ofm_git(release ${src} rev-parse --verify --quiet "${CMAKE_MATCH_1}^{commit}")
  endif()
  if(shallow STREQUAL "true")
    # The history is cut: nothing can be counted, nor the release found.
    set(since "")
  else()
    if(NOT release)
      _ofm_git(release ${src} log -1 --format=%H -G "^project\\(" -- CMakeLists.txt)
    endif()
    if(release)
      _ofm_git(since ${src} rev-list --count "${release}..HEAD")
    else()
      _ofm_git(since ${src} rev-list --count HEAD)
    endif()
  endif()
  _ofm_git(changes ${src} diff HEAD --binary)
  if(since STREQUAL "")
    _ofm_git(date ${src} log -1 --date=format-local:%Y%m%d.%H%M%S --format=%cd HEAD)
    set(v ${version}+shallow.${date}.g${head})
  elseif(since STREQUAL "0" AND NOT changes)
    set(v ${version})
  else()
    set(v ${version}+${since}.g${head})
  endif()
  if(changes)
    string(SHA256 diff "${changes}")
    string(SUBSTRING ${diff} 0 8 diff)
    string(APPEND v .dirty.${diff})
  endif()
  set(${out} ${v} PARENT_SCOPE)
endfunction()

function(_ofm_write_if_changed path text)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${path} "${text}")
endfunction()

# The program's header and, for the package checks, which compare a
# package with the build it came from, the version alone.
function(_ofm_write_version dir version)
  _ofm_write_if_changed(${dir}/version/ofm_version.h
    "// Made by cmake/version.cmake at each build.\n#pragma once\n#define OFM_VERSION \"${version}\"\n")
  _ofm_write_if_changed(${dir}/ofm-version.txt "${version}\n")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  # At build time: cmake -DOFM_GIT=... -DOFM_SOURCE_DIR=... -DOFM_BINARY_DIR=...
  #   -DOFM_PROJECT_VERSION=... -P version.cmake
  _ofm_version(v ${OFM_SOURCE_DIR} ${OFM_PROJECT_VERSION})
  _ofm_write_version(${OFM_BINARY_DIR} ${v})
  return()
endif()

find_program(OFM_GIT git)
_ofm_version(OFM_FULL_VERSION ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION})
message(STATUS "oled-fan-monitor: version ${OFM_FULL_VERSION}")
_ofm_write_version(${PROJECT_BINARY_DIR} ${OFM_FULL_VERSION})
add_custom_target(ofm_version ALL
  COMMAND ${CMAKE_COMMAND} -DOFM_GIT=${OFM_GIT} -DOFM_SOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DOFM_BINARY_DIR=${PROJECT_BINARY_DIR} -DOFM_PROJECT_VERSION=${PROJECT_VERSION}
    -P ${CMAKE_CURRENT_LIST_FILE}
  BYPRODUCTS ${PROJECT_BINARY_DIR}/version/ofm_version.h ${PROJECT_BINARY_DIR}/ofm-version.txt
  VERBATIM)
