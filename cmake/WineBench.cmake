# Runs the cross-built Windows programs under Wine. Every build tree gets its
# own Wine prefix, booted once on first use by the wrapper script; ctest and
# gtest discovery go through the same wrapper.
find_program(NORVALE_WINE64 NAMES wine64 HINTS /usr/lib/wine /usr/lib64/wine /opt/wine-stable/bin)
find_program(NORVALE_WINESERVER NAMES wineserver wineserver64 HINTS /usr/lib/wine /usr/lib64/wine /opt/wine-stable/bin)

set(NORVALE_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix of this build tree")

if(NORVALE_WINE64 AND NORVALE_WINESERVER)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
    @ONLY)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
  set(NORVALE_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run.sh)
else()
  message(WARNING "wine64 not found: tests cannot run on this machine")
endif()
