# vtset_man_page(SYSTEM OUT): man/vtset.1.in as the page for SYSTEM (linux or windows): the
# page's register "windows" chooses between the two systems' parts of the one source.
function(vtset_man_page system out)
  if(system STREQUAL "windows")
    set(VTSET_WINDOWS_PAGE 1)
  else()
    set(VTSET_WINDOWS_PAGE 0)
  endif()
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../man/vtset.1.in ${out} @ONLY)
endfunction()
