# The manual pages, the install tree, the bash completion and the Debian
# package. These need the built program in ${CMAKE_BINARY_DIR}; a tool that
# is missing skips (77).
set(meetvlag_man_pages ${CMAKE_SOURCE_DIR}/man/meetvlag.1 ${CMAKE_SOURCE_DIR}/man/meetvlag-demo.1)

# mandoc's exit status is not 0 once a warning is found.
add_test(NAME man_lint_mandoc
         COMMAND sh -c [=[
command -v mandoc >/dev/null || { echo "mandoc not found"; exit 77; }
mandoc -T lint -W warning "$@"
]=] sh ${meetvlag_man_pages})

# groff and man only print their warnings: any output at all fails.
add_test(NAME man_lint_groff
         COMMAND sh -c [=[
command -v groff >/dev/null || { echo "groff not found"; exit 77; }
status=0
for page in "$@"; do
  out=$(groff -man -Tutf8 -ww -z "$page" 2>&1) || status=1
  if [ -n "$out" ]; then printf '%s:\n%s\n' "$page" "$out"; status=1; fi
done
exit $status
]=] sh ${meetvlag_man_pages})

add_test(NAME man_render
         COMMAND sh -c [=[
command -v man >/dev/null || { echo "man not found"; exit 77; }
export LC_ALL=C.UTF-8 MANWIDTH=80
unset MAN_KEEP_FORMATTING MANOPT
status=0
for page in "$@"; do
  out=$(man --warnings=w -l "$page" 2>&1 >/dev/null) || status=1
  if [ -n "$out" ]; then printf '%s:\n%s\n' "$page" "$out"; status=1; fi
  text=$(man -l "$page" 2>/dev/null)
  width=$(printf '%s\n' "$text" | wc -L)
  if [ "$width" -gt 80 ]; then echo "$page: a line of $width columns"; status=1; fi
  for heading in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" "SEE ALSO"; do
    printf '%s\n' "$text" | grep -q "^$heading\$" || { echo "$page: no $heading"; status=1; }
  done
done
exit $status
]=] sh ${meetvlag_man_pages})

add_test(NAME install_tree
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_test.sh ${CMAKE_BINARY_DIR}
                 ${CMAKE_SOURCE_DIR} ${CMAKE_COMMAND})

add_test(NAME readme_setup COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/setup_test.sh ${CMAKE_SOURCE_DIR})

add_test(NAME bash_completion
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/completion_test.sh ${CMAKE_SOURCE_DIR}
                 $<TARGET_FILE:meetvlag>)

set(meetvlag_package_tests man_lint_mandoc man_lint_groff man_render install_tree readme_setup
                           bash_completion)
set_tests_properties(${meetvlag_package_tests} PROPERTIES TIMEOUT 120)

# A sanitizer build links the sanitizer runtimes: a packager's build is a
# plain one. The Debian build is made once, from a copy of the source tree,
# and left in debian-package/ for the tests that look at it.
if(NOT MEETVLAG_SANITIZE)
  set(meetvlag_debs ${CMAKE_BINARY_DIR}/debian-package)
  add_test(NAME package_debian_build
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/debian_build.sh ${CMAKE_SOURCE_DIR} ${meetvlag_debs})
  add_test(NAME package_deb
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package_test.sh ${meetvlag_debs} ${PROJECT_VERSION}
                   ${CMAKE_SOURCE_DIR})
  add_test(NAME package_lintian COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/lintian_test.sh ${meetvlag_debs})
  add_test(NAME package_purge COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/purge_test.sh ${meetvlag_debs})
  set_tests_properties(package_debian_build PROPERTIES FIXTURES_SETUP debian_package TIMEOUT 900)
  set_tests_properties(package_deb package_lintian package_purge
                       PROPERTIES FIXTURES_REQUIRED debian_package TIMEOUT 600)
  # Its own build from scratch, so it runs beside the others.
  add_test(NAME package_release_build
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/release_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_COMMAND}
                   "${CMAKE_GENERATOR}" ${CMAKE_CXX_COMPILER})
  set_tests_properties(package_release_build PROPERTIES TIMEOUT 1200)
  list(APPEND meetvlag_package_tests package_debian_build package_deb package_lintian package_purge
       package_release_build)
endif()

set_tests_properties(${meetvlag_package_tests} PROPERTIES LABELS package SKIP_RETURN_CODE 77)
