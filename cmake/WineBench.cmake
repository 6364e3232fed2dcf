# Runs the cross-built Windows programs under Wine. Every build tree gets its
# own Wine prefixes, booted on first use by the wrapper script; ctest and
# gtest discovery go through the same wrapper.
find_program(NORVALE_WINE64 NAMES wine64 HINTS /usr/lib/wine /usr/lib64/wine /opt/wine-stable/bin)
find_program(NORVALE_WINESERVER NAMES wineserver wineserver64 HINTS /usr/lib/wine /usr/lib64/wine /opt/wine-stable/bin)

set(NORVALE_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix of this build tree")
# Tests that write the registry each take a prefix to themselves, so this many
# of them run side by side (the first prefix is NORVALE_WINE_PREFIX, the others
# beside it with -1, -2, ... appended).
set(NORVALE_WINE_PREFIX_COUNT 2 CACHE STRING "Wine prefixes for tests that write the registry")

# The wrapper's two helpers, built now with the cross compiler so that the
# wrapper works before anything else is built (the first boot, test discovery
# during the build): wine-run-wait.exe ends with the exit code Wine recorded
# for the program it ran, wine-desktop-keeper.exe keeps a prefix's desktop
# open while its server runs.
function(norvale_build_wine_helper name)
  set(source ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}.c)
  set(program ${CMAKE_BINARY_DIR}/wine-bench/${name}.exe)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  if(NOT EXISTS ${program} OR ${source} IS_NEWER_THAN ${program})
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/wine-bench)
    execute_process(
      COMMAND ${CMAKE_C_COMPILER} -std=c11 -O2 -Wall -Wextra -Werror -static -o ${program} ${source} ${ARGN}
      RESULT_VARIABLE failed ERROR_VARIABLE errors)
    if(failed)
      message(FATAL_ERROR "could not build ${program}:\n${errors}")
    endif()
  endif()
  set(NORVALE_${name}_PROGRAM ${program} PARENT_SCOPE)
endfunction()

if(NORVALE_WINE64 AND NORVALE_WINESERVER)
  norvale_build_wine_helper(wine-run-wait)
  norvale_build_wine_helper(wine-desktop-keeper -luser32)
  set(NORVALE_WINE_RUN_WAIT ${NORVALE_wine-run-wait_PROGRAM})
  set(NORVALE_WINE_DESKTOP_KEEPER ${NORVALE_wine-desktop-keeper_PROGRAM})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
    @ONLY)
  set(NORVALE_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run.sh)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run-test.sh.in ${CMAKE_BINARY_DIR}/wine-run-test.sh
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
    @ONLY)
  set(NORVALE_WINE_RUN_TEST ${CMAKE_BINARY_DIR}/wine-run-test.sh)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NORVALE_WINE_RUN})

  # The prefixes as ctest resources (the test preset names this file): a test
  # that asks for one "wine_prefix" gets one to itself, and wine-run.sh runs
  # it there.
  set(slots "")
  math(EXPR last "${NORVALE_WINE_PREFIX_COUNT} - 1")
  foreach(slot RANGE ${last})
    list(APPEND slots "{ \"id\": \"${slot}\", \"slots\": 1 }")
  endforeach()
  list(JOIN slots ",\n      " slots)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/wine-prefixes.json CONTENT [[
{
  "version": { "major": 1, "minor": 0 },
  "local": [
    { "wine_prefix": [
      @slots@
    ] }
  ]
}
]] @ONLY)
else()
  message(WARNING "wine64 not found: tests cannot run on this machine")
endif()
