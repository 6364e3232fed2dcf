# Version resource of the DLL, install rules that give a host project
# find_package(norvale_webview2) and the target norvale_webview2::norvale_webview2,
# and the ZIP that `cmake --build build --target package` makes of them.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

configure_file(${CMAKE_CURRENT_LIST_DIR}/version.rc.in ${CMAKE_BINARY_DIR}/norvale_webview2_version.rc @ONLY)
target_sources(norvale_webview2 PRIVATE ${CMAKE_BINARY_DIR}/norvale_webview2_version.rc)

target_include_directories(norvale_webview2 INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS norvale_webview2 EXPORT norvale_webview2Targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/norvale_webview2.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The export list, from which a host built with another toolchain makes an
# import library of its own (lib /def:norvale_webview2.def /machine:x64).
install(FILES ${PROJECT_SOURCE_DIR}/embedding/norvale_webview2.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT norvale_webview2Targets
  NAMESPACE norvale_webview2::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/norvale_webview2)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/norvale_webview2Config.cmake.in
  ${CMAKE_BINARY_DIR}/norvale_webview2Config.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/norvale_webview2)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/norvale_webview2ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/norvale_webview2Config.cmake
  ${CMAKE_BINARY_DIR}/norvale_webview2ConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/norvale_webview2)

# The ZIP holds everything installed, the tools included (their install rules
# are beside them), under one top folder named after the version.
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME norvale_webview2)
set(CPACK_PACKAGE_VENDOR Norvale)
set(CPACK_PACKAGE_FILE_NAME norvale_webview2-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)
