# Installation and the Debian package. Only the program, its demo, their
# manual pages, the copyright and the changelog are installed; test programs
# and fixtures have no install rules, so neither `cmake --install` nor the
# package ever carries them.
include(GNUInstallDirs)

# `cmake --install` strips like `--strip` does, except in a Debug build,
# whose symbols are what one installs it for.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(meetvlag_strip_default OFF)
else()
  set(meetvlag_strip_default ON)
endif()
option(MEETVLAG_INSTALL_STRIP "Strip the programs when installing" ${meetvlag_strip_default})
if(MEETVLAG_INSTALL_STRIP)
  install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)")
endif()

install(TARGETS meetvlag meetvlag-demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped program also loses the compilers' version notes (.comment), as
# Debian's own packages do.
if(CMAKE_OBJCOPY)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program meetvlag meetvlag-demo)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()")
endif()

# Manual pages and the changelog go in compressed with gzip -9n: no name and
# no time stamp in the header, so the same source gives the same bytes.
find_program(MEETVLAG_GZIP gzip REQUIRED)
set(meetvlag_compressed)
foreach(source man/meetvlag.1 man/meetvlag-demo.1 packaging/changelog)
  get_filename_component(name ${source} NAME)
  set(output ${PROJECT_BINARY_DIR}/compressed/${name}.gz)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${MEETVLAG_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/${source} > ${output}
                     DEPENDS ${PROJECT_SOURCE_DIR}/${source}
                     COMMENT "Compressing ${source}"
                     VERBATIM)
  list(APPEND meetvlag_compressed ${output})
endforeach()
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/compressed)
add_custom_target(meetvlag_compressed ALL DEPENDS ${meetvlag_compressed})

install(FILES ${PROJECT_BINARY_DIR}/compressed/meetvlag.1.gz
              ${PROJECT_BINARY_DIR}/compressed/meetvlag-demo.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# A package made here is native (its version has no Debian revision), so
# its changelog is changelog.gz; the copyright is in Debian's
# machine-readable format and names the licence in LICENSE.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${PROJECT_BINARY_DIR}/compressed/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(MEETVLAG_SANITIZE)
  message(STATUS "MEETVLAG_SANITIZE is on: a package built here would depend on the "
                 "sanitizer runtimes; build packages from a plain build")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME meetvlag)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Meetvlag developers")
set(CPACK_PACKAGE_CONTACT "Meetvlag developers <meetvlag@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test USB sticks and memory cards for fake capacity")
set(CPACK_PACKAGE_DESCRIPTION
    "Meetvlag tests a USB flash stick or a memory card for fake capacity: a
controller that reports more sectors than its flash holds, so that writes
past the real size are lost, wrap around, or land on blocks that repeat one
another. Every sector it tests gets its former content back. A faulty stick
can get a new MBR whose one FAT32 partition covers only the good area.
The program speaks Dutch on an 80 x 25 terminal; meetvlag-demo runs it on
simulated drives.

Meetvlag test een USB-stick of geheugenkaartje op vals geheugen: een stick
die meer sectoren opgeeft dan hij kan bewaren. Een foute stick kan een nieuw
MBR krijgen met een FAT32-partitie die alleen het goede deel beslaat.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Meetvlag developers <meetvlag@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Control files with the modes dpkg-deb itself would give them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg-shlibdeps (dpkg-dev) names the libraries the binaries really link;
# without it the list is written out: the C and C++ runtimes and libgcc.
find_program(MEETVLAG_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(MEETVLAG_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)
