# Included by cmake/packaging.cmake in the Linux build with tests.
#
# release_tests builds the release packages twice from clean (both targets)
# and checks what they hold, that they run, that lintian accepts the .deb and
# that the two builds are byte-identical. It takes minutes, not seconds, and
# needs Debian's packaging tools and the Windows cross compiler, so it is
# registered only where they are all present, runs alone, and carries the
# label "release" so `ctest -LE release` leaves it out.
set(fp_release_tools dpkg-deb dpkg-shlibdeps lintian file zip unzip
    x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump)
set(fp_release_tools_found TRUE)
foreach(tool IN LISTS fp_release_tools)
  find_program(FP_RELEASE_TOOL_${tool} ${tool})
  if(NOT FP_RELEASE_TOOL_${tool})
    set(fp_release_tools_found FALSE)
    message(STATUS "release_tests left out: ${tool} not found")
  endif()
endforeach()

if(fp_release_tools_found)
  add_test(NAME release_tests
           COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/release_test.sh")
  set_tests_properties(release_tests PROPERTIES
                       LABELS release
                       RUN_SERIAL TRUE
                       TIMEOUT 1800)
endif()
