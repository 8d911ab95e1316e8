# The Windows zip, `cpack -G ZIP` in the Windows build: vtset-<version>-win64.zip with vtset.exe
# (statically linked: no DLLs to find), the README, the licence and the Windows page (the man
# page's Windows lines, its examples in cmd.exe form) as text, all with Windows line ends.
# vtsim stays on Linux.
include(${CMAKE_CURRENT_LIST_DIR}/man_pages.cmake)
vtset_man_page(windows ${CMAKE_BINARY_DIR}/man/vtset.1)

install(TARGETS vtset RUNTIME DESTINATION .)
# The zip's licence names the JSON library that vtset.exe carries (header-only, compiled in).
file(READ ${PROJECT_SOURCE_DIR}/LICENSE vtset_licence)
file(READ ${CMAKE_CURRENT_LIST_DIR}/json_library_licence.txt json_licence)
file(READ ${PROJECT_SOURCE_DIR}/README.md vtset_readme)
# The README and the licence with Windows line ends, so that Notepad shows their lines.
foreach(doc vtset_readme vtset_licence json_licence)
  string(REPLACE "\r\n" "\n" ${doc} "${${doc}}")
  string(REPLACE "\n" "\r\n" ${doc} "${${doc}}")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/LICENSE "${vtset_licence}\r\n${json_licence}")
file(WRITE ${CMAKE_BINARY_DIR}/README.md "${vtset_readme}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md
  ${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_LIST_DIR}/json_library_licence.txt)
install(FILES ${CMAKE_BINARY_DIR}/README.md ${CMAKE_BINARY_DIR}/LICENSE
  ${PROJECT_SOURCE_DIR}/docs/report.schema.json DESTINATION .)
find_program(VTSET_GROFF groff)
if(VTSET_GROFF)
  set(manual ${CMAKE_BINARY_DIR}/man/vtset.txt)
  add_custom_command(OUTPUT ${manual}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${VTSET_GROFF} -DPAGE=${CMAKE_BINARY_DIR}/man/vtset.1
      -DOUT=${manual} -P ${CMAKE_CURRENT_LIST_DIR}/manual_text.cmake
    DEPENDS ${CMAKE_BINARY_DIR}/man/vtset.1 ${CMAKE_CURRENT_LIST_DIR}/manual_text.cmake
    COMMENT "The man page as text for the Windows zip")
  add_custom_target(vtset_manual_text ALL DEPENDS ${manual})
  install(FILES ${manual} DESTINATION .)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME vtset)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the vtset developers")
set(CPACK_PACKAGE_FILE_NAME vtset-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
