# The Windows zip, `cpack -G ZIP` in the Windows build: vtset-<version>-win64.zip with vtset.exe
# (statically linked: no DLLs to find), the README, the licence and the man page as text with
# Windows line ends. vtsim stays on Linux.
configure_file(${CMAKE_CURRENT_LIST_DIR}/../man/vtset.1.in ${CMAKE_BINARY_DIR}/man/vtset.1 @ONLY)

install(TARGETS vtset RUNTIME DESTINATION .)
# The zip's licence names the JSON library that vtset.exe carries (header-only, compiled in).
file(READ ${PROJECT_SOURCE_DIR}/LICENSE vtset_licence)
file(READ ${CMAKE_CURRENT_LIST_DIR}/json_library_licence.txt json_licence)
file(WRITE ${CMAKE_BINARY_DIR}/LICENSE "${vtset_licence}\n${json_licence}")
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_BINARY_DIR}/LICENSE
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
