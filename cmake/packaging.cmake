# Releases: reproducible build flags, what `cmake --install` puts where, and
# the CPack packages made from that: a ZIP for Windows, a .tar.gz and a .deb
# for Linux. scripts/release.sh drives it (and adds each package's SBOM);
# README.md ("Releases") says how, docs/releasing.md how to sign and check.
#
# Two builds of one commit must give byte-identical packages, so nothing that
# ends up in a package may depend on the clock, the build machine's paths or
# the user who builds:
#  - every date comes from SOURCE_DATE_EPOCH (by default the last commit's
#    time), which CPack also uses for the time stamps in the packages;
#  - the compiler writes paths relative to the source and build folders;
#  - the Windows linker leaves the PE header's time stamp out.
# What CPack cannot fix (the order of archive entries, the .deb's
# Installed-Size) scripts/release.sh settles by writing each package anew.
#
# Included right after the project's compile options, so the flags reach every
# target; the install rules need the targets, so they are deferred to the end
# of the root folder.

include_guard(GLOBAL)

# Where the Linux documents made from packaging/ templates are written.
set(FP_PACKAGING_DIR "${PROJECT_BINARY_DIR}/packaging")

# Who the packages name as vendor and maintainer. Debian wants an e-mail
# address in the Maintainer field; override this for a real release channel.
set(FP_PACKAGE_CONTACT "fileplacer developers <fileplacer@example.org>"
    CACHE STRING "Maintainer named in the Debian package and its changelog")

# ---------------------------------------------------------------------------
# The release date

# SOURCE_DATE_EPOCH as the reproducible-builds convention has it, else the
# time of the last commit: a date that belongs to the sources, not to the
# moment of the build.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(FP_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      OUTPUT_VARIABLE FP_SOURCE_DATE_EPOCH
      OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
  endif()
endif()
if(NOT FP_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  string(TIMESTAMP FP_SOURCE_DATE_EPOCH "%s" UTC)
  message(WARNING "Neither SOURCE_DATE_EPOCH nor a git commit gives a release "
                  "date; using the current time, so packages will differ "
                  "from build to build.")
endif()

# _fp_release_date(<out> <format>): the release date in string(TIMESTAMP)'s
# format, in UTC. string(TIMESTAMP) reads the date from SOURCE_DATE_EPOCH,
# which is set only for the call so the rest of the configure step is left as
# it was.
function(_fp_release_date out format)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(saved "$ENV{SOURCE_DATE_EPOCH}")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${FP_SOURCE_DATE_EPOCH}")
  string(TIMESTAMP value "${format}" UTC)
  if(DEFINED saved)
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  else()
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# ---------------------------------------------------------------------------
# Build flags

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  # Paths the compiler writes into objects (__FILE__, debug information) are
  # made relative, so where the tree and the build folder lie does not change
  # the output. The build folder's map comes last because GCC tries the last
  # map first, and the build folder may lie inside the source tree.
  add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
                      "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
endif()

if(MINGW)
  # ld writes the link time into the PE header unless told not to.
  add_link_options(LINKER:--no-insert-timestamp)
elseif(UNIX AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # The hardening Debian builds its own packages with (dpkg-buildflags):
  # checked string and memory functions, a stack protector, and symbols
  # bound at start-up so the relocated data can be made read-only.
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>"
                      -fstack-protector-strong)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()

# ---------------------------------------------------------------------------
# Install rules and packages

# The Linux documents, made at configure time from templates so the version
# and the date come from the one place each is kept. Debian wants the manual
# page and the changelog gzipped at the highest level and without a name or
# time stamp in the gzip header (-n), which also keeps them reproducible.
function(_fp_linux_documents)
  find_program(FP_GZIP gzip REQUIRED)
  set(docs "${FP_PACKAGING_DIR}")
  _fp_release_date(FP_RELEASE_DATE "%Y-%m-%d")
  _fp_release_date(FP_RELEASE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000")

  # The licence goes into Debian's copyright file word for word, indented by
  # one space, with "." standing for an empty line as the format requires.
  file(READ "${PROJECT_SOURCE_DIR}/LICENSE" licence)
  string(STRIP "${licence}" licence)
  string(REPLACE "\n\n" "\n.\n" licence "${licence}")
  string(REPLACE "\n" "\n " FP_LICENCE_TEXT " ${licence}")

  configure_file("${PROJECT_SOURCE_DIR}/packaging/fileplacer.1.in"
                 "${docs}/fileplacer.1" @ONLY)
  configure_file("${PROJECT_SOURCE_DIR}/packaging/changelog.in"
                 "${docs}/changelog" @ONLY)
  configure_file("${PROJECT_SOURCE_DIR}/packaging/copyright.in"
                 "${docs}/copyright" @ONLY)
  foreach(document fileplacer.1 changelog)
    execute_process(COMMAND "${FP_GZIP}" -9 -n -k -f "${docs}/${document}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endfunction()

function(_fp_install_and_package)
  include(GNUInstallDirs)

  # The licence is a component of its own, so the .deb can leave it out:
  # Debian carries the licence in its copyright file, and lintian flags a
  # second copy.
  if(WIN32)
    # One flat folder an installer author drops into the installer's
    # payload: the program with its README and licence beside it.
    #
    # strip would write a new time stamp into the PE header (the current
    # time, or SOURCE_DATE_EPOCH), so the linker strips the program instead,
    # leaving the stamp out, and it is installed as a plain file that
    # `cmake --install --strip` does not touch again.
    target_link_options(fileplacer PRIVATE "$<$<NOT:$<CONFIG:Debug>>:-s>")
    install(PROGRAMS "$<TARGET_FILE:fileplacer>" DESTINATION . COMPONENT program)
    install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION . COMPONENT program)
    install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION . RENAME LICENSE.txt
            COMPONENT licence)
    # The notices of the runtime linked into the program (the mingw-w64
    # runtime, winpthreads, libstdc++ and libgcc): taken from the Debian
    # packages that provide them; packaging/notices/refresh.sh says how and
    # writes them anew.
    install(FILES "${PROJECT_SOURCE_DIR}/packaging/notices/windows.txt" DESTINATION .
            RENAME THIRD-PARTY-NOTICES.txt COMPONENT program)
  else()
    _fp_linux_documents()
    set(docs "${FP_PACKAGING_DIR}")
    install(TARGETS fileplacer RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
            COMPONENT program)
    install(FILES "${docs}/fileplacer.1.gz"
            DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT program)
    install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${docs}/copyright"
                  "${docs}/changelog.gz"
            DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT program)
    install(FILES "${PROJECT_SOURCE_DIR}/LICENSE"
            DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT licence)
    # The notices of what the static link puts into the program (the GNU C
    # library, libstdc++ and libgcc), in every package, the .deb too: its
    # copyright file covers fileplacer's own code only. Taken from the Debian
    # packages that provide them; packaging/notices/refresh.sh says how and
    # writes them anew.
    install(FILES "${PROJECT_SOURCE_DIR}/packaging/notices/linux.txt"
            DESTINATION "${CMAKE_INSTALL_DOCDIR}" RENAME THIRD-PARTY-NOTICES
            COMPONENT program)
    # Tells lintian the static link is meant (the file says why).
    install(FILES "${PROJECT_SOURCE_DIR}/packaging/lintian-overrides"
            DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides" RENAME fileplacer
            COMPONENT program)
  endif()

  set(CPACK_VERBATIM_VARIABLES ON)
  set(CPACK_PACKAGE_NAME fileplacer)
  set(CPACK_PACKAGE_VENDOR "fileplacer developers")
  set(CPACK_PACKAGE_CONTACT "${FP_PACKAGE_CONTACT}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "puts files in place for installers and updaters")
  # The long description, one paragraph in lines short enough for Debian's
  # control file (CPack indents them).
  string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
         "fileplacer is started by installers and updaters to put files in"
         "place. It replaces one file by a copy of another through a"
         "temporary file, or works through a list of copy jobs and then"
         "writes OK into a result file. It asks nothing and always exits"
         "with status 0: it answers only through the files it writes.")
  set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
  set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
  # The Linux program is stripped when CPack installs it; the Windows one is
  # already stripped by the linker.
  set(CPACK_STRIP_FILES ON)
  # Both components go into one package; the .deb picks its own list in
  # cpack_project_config.cmake.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_DEB_COMPONENT_INSTALL OFF)

  if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME "fileplacer-${PROJECT_VERSION}-windows-x64")
  else()
    set(CPACK_GENERATOR TGZ DEB)
    set(CPACK_PACKAGE_FILE_NAME
        "fileplacer-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # Depends from the libraries the program links, as dpkg-shlibdeps sees
    # them, so the package installs wherever its C and C++ runtimes do.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
  endif()

  # Read by cpack for each generator: the release date for the archives'
  # time stamps, and the .deb's component list.
  configure_file("${PROJECT_SOURCE_DIR}/packaging/cpack_project_config.cmake.in"
                 "${PROJECT_BINARY_DIR}/cpack_project_config.cmake" @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/cpack_project_config.cmake")

  include(CPack)

  # The test that builds the packages and checks them belongs to the Linux
  # build; it needs the Windows cross compiler and Debian's tools as well.
  # (A deferred call may not add a subdirectory, so it is included here.)
  if(FP_BUILD_TESTS AND NOT WIN32)
    include("${PROJECT_SOURCE_DIR}/tests/release/release_tests.cmake")
  endif()
endfunction()

cmake_language(DEFER CALL _fp_install_and_package)
