# The JSON library of the doctor and its tests: Debian's header-only
# nlohmann-json3-dev. Its headers sit in the build machine's /usr/include,
# which the cross compiler must never search as a whole (the C library's
# headers there are not Windows headers), so the build tree gets a folder of
# its own holding only the library's headers, and targets that use JSON link
# norvale_json. The DLL does not.
if(TARGET norvale_json)
  return()
endif()

find_path(NORVALE_NLOHMANN_JSON_ROOT nlohmann/json.hpp
  PATHS /usr/include
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT NORVALE_NLOHMANN_JSON_ROOT)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev (./scripts/bootstrap.sh)")
endif()

set(_json_include ${CMAKE_BINARY_DIR}/json_include)
file(MAKE_DIRECTORY ${_json_include})
file(CREATE_LINK ${NORVALE_NLOHMANN_JSON_ROOT}/nlohmann ${_json_include}/nlohmann SYMBOLIC)

add_library(norvale_json INTERFACE)
target_include_directories(norvale_json SYSTEM INTERFACE ${_json_include})
