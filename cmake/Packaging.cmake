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
# The export list, for linkers that make an import library of their own.
set(norvale_def ${PROJECT_SOURCE_DIR}/embedding/norvale_webview2.def)
install(FILES ${norvale_def} DESTINATION ${CMAKE_INSTALL_LIBDIR})

# Visual C++'s linker wants an import library in its own format beside the GNU
# one the cross linker makes: LLVM's dlltool writes it from the same export
# list, naming norvale_webview2.dll and importing each function by name.
find_program(NORVALE_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14)
if(NOT NORVALE_LLVM_DLLTOOL)
  message(FATAL_ERROR "llvm-dlltool not found (Debian package llvm): ./scripts/bootstrap.sh installs it")
endif()
set(NORVALE_MSVC_IMPORT_LIBRARY ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/norvale_webview2.lib)
add_custom_command(OUTPUT ${NORVALE_MSVC_IMPORT_LIBRARY}
  COMMAND ${NORVALE_LLVM_DLLTOOL} -m i386:x86-64 -d ${norvale_def} -l ${NORVALE_MSVC_IMPORT_LIBRARY}
  DEPENDS ${norvale_def}
  COMMENT "Import library for Visual C++: norvale_webview2.lib"
  VERBATIM)
add_custom_target(norvale_webview2_msvc_import_library ALL DEPENDS ${NORVALE_MSVC_IMPORT_LIBRARY})
install(FILES ${NORVALE_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR})
set(NORVALE_MSVC_IMPORT_LIBRARY_INSTALLED ${CMAKE_INSTALL_LIBDIR}/norvale_webview2.lib)

# The cross toolchain goes with the package, for a host project built on
# Linux: cmake -DCMAKE_TOOLCHAIN_FILE=<prefix>/lib/cmake/norvale_webview2/mingw-w64-x86_64.cmake
install(FILES ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/norvale_webview2)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION .)
install(EXPORT norvale_webview2Targets
  NAMESPACE norvale_webview2::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/norvale_webview2)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/norvale_webview2Config.cmake.in
  ${CMAKE_BINARY_DIR}/norvale_webview2Config.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/norvale_webview2
  PATH_VARS NORVALE_MSVC_IMPORT_LIBRARY_INSTALLED)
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
