# Installation and the Debian package. Only the program, its demo and their
# manual pages are installed; test programs and fixtures have no install
# rules, so neither `cmake --install` nor the package ever carries them.
include(GNUInstallDirs)

install(TARGETS meetvlag meetvlag-demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/meetvlag.1 ${PROJECT_SOURCE_DIR}/man/meetvlag-demo.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(MEETVLAG_SANITIZE)
  message(STATUS "MEETVLAG_SANITIZE is on: a package built here would depend on the "
                 "sanitizer runtimes; build packages from a plain build")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME meetvlag)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Meetvlag developers")
set(CPACK_PACKAGE_CONTACT "Meetvlag developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "test USB sticks for fake capacity - test USB-sticks op vals geheugen")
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

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Meetvlag developers")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps (dpkg-dev) names the libraries the binaries really link;
# without it the list is written out: the C and C++ runtimes and libgcc.
find_program(MEETVLAG_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(MEETVLAG_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)
