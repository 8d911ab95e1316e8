# What `cmake --install` puts where, and the Debian package built from the same rules.
# Included at the end of the top CMakeLists.txt, once the programs' targets exist.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/install_win32.cmake)
  return()
endif()
include(GNUInstallDirs)

# The man pages carry the version of project(), the one place it is written. They are
# installed compressed, as Debian's policy has them (gzip -9n: no name or time inside, so
# that two builds give the same bytes); so is the package's changelog. vtset's page and the
# Windows page of the zip come from one source; the Windows one is made here too, so that the
# suite lints both.
include(${CMAKE_CURRENT_LIST_DIR}/man_pages.cmake)
vtset_man_page(linux ${CMAKE_BINARY_DIR}/man/vtset.1)
vtset_man_page(windows ${CMAKE_BINARY_DIR}/man/vtset-windows.1)
configure_file(${CMAKE_CURRENT_LIST_DIR}/../man/vtsim.1.in ${CMAKE_BINARY_DIR}/man/vtsim.1 @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
find_program(VTSET_GZIP gzip REQUIRED)
set(VTSET_COMPRESSED)
foreach(file man/vtset.1 man/vtsim.1 doc/changelog)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${file}.gz
    COMMAND ${VTSET_GZIP} -9nf -k ${CMAKE_BINARY_DIR}/${file}
    DEPENDS ${CMAKE_BINARY_DIR}/${file}
    COMMENT "Compressing ${file}")
  list(APPEND VTSET_COMPRESSED ${CMAKE_BINARY_DIR}/${file}.gz)
endforeach()
add_custom_target(vtset_compressed_docs ALL DEPENDS ${VTSET_COMPRESSED})

install(TARGETS vtset RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/man/vtset.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET vtsim)
  install(TARGETS vtsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_BINARY_DIR}/man/vtsim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  ${PROJECT_SOURCE_DIR}/docs/report.schema.json ${PROJECT_SOURCE_DIR}/cmake/deb/copyright
  ${CMAKE_BINARY_DIR}/doc/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
# bash-completion loads a command's completion from a file named after the command.
foreach(cmd vtset vtsim)
  install(FILES ${PROJECT_SOURCE_DIR}/completion/vtset.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${cmd})
endforeach()

# `cpack -G DEB` in the build directory: vtset_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vtset)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the vtset developers")
set(CPACK_PACKAGE_CONTACT "vtset developers <vtset@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "set up, read out and service a Vantorel serial data buffer")
# Lines under 80 characters, as the package's description must have them.
set(CPACK_PACKAGE_DESCRIPTION
  "vtset finds a Vantorel unit's baud, shows its settings and status, resets\n\
its flags, deletes or downloads its stored data and changes its settings,\n\
over a local serial device or a serial port served over the network\n\
(RFC 2217). vtsim, a simulated unit, lets anyone try it without hardware.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "vtset developers <vtset@example.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (dpkg-dev) works out the library dependencies from the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# man-db so that `man vtset` works on a machine installed without it (apt takes recommends).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "man-db")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ser2net, bash-completion")
include(CPack)

# The suite checks what the documentation and the pages give a user: no example that hands
# vtset a bare ? or #, and man pages without a warning.
if(VTSET_TESTS)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    add_test(NAME DocExamples.Quoted
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/check_doc_examples.py)
    add_test(NAME DocExamples.ReaderSelfTest
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/check_doc_examples.py --self-test)
  endif()
  find_program(VTSET_GROFF groff)
  if(VTSET_GROFF)
    add_test(NAME ManPages.Lint
      COMMAND ${PROJECT_SOURCE_DIR}/tools/lint_man.sh
        ${CMAKE_BINARY_DIR}/man/vtset.1 ${CMAKE_BINARY_DIR}/man/vtsim.1
        ${CMAKE_BINARY_DIR}/man/vtset-windows.1)
  endif()
endif()
