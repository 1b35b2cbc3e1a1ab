# Installation, also what the Debian package (debian/) installs. Only the
# program, its demo, their manual pages, the bash completion, the station's
# systemd unit, the copyright and the changelog are installed; test programs and fixtures have no
# install rules, so neither `cmake --install` nor the package ever carries
# them.
include(GNUInstallDirs)

# `cmake --install` keeps the symbols, as a packager's strip step (dh_strip
# and its -dbgsym package) needs them; `--strip` or this option strips.
option(MEETVLAG_INSTALL_STRIP "Strip the programs when installing" OFF)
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
foreach(source man/meetvlag.1 man/meetvlag-demo.1 debian/changelog)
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
# The station's unit, not enabled by anything here (systemctl enable does).
set(MEETVLAG_SYSTEMD_UNIT_DIR "lib/systemd/system"
    CACHE STRING "Where the meetvlag-station.service unit is installed (under the prefix)")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/meetvlag-station.service
        DESTINATION ${MEETVLAG_SYSTEMD_UNIT_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/completion.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME meetvlag)
# The package is native (its version has no Debian revision), so its
# changelog is changelog.gz; the copyright is in Debian's machine-readable
# format and names the licence in LICENSE.
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright
              ${PROJECT_BINARY_DIR}/compressed/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(MEETVLAG_SANITIZE)
  message(STATUS "MEETVLAG_SANITIZE is on: a package built here would depend on the "
                 "sanitizer runtimes; build packages from a plain build")
endif()
