# Lays out the package as a host author gets it, configures and builds the
# consumer project against it for Windows, finding the package through
# CMAKE_PREFIX_PATH alone, and runs it under Wine.
#
#   MODE=install  the build tree installed with cmake --install; the consumer
#                 is cross-built with the two variables a toolchain file
#                 needs at least (CMAKE_SYSTEM_NAME, CMAKE_C_COMPILER)
#   MODE=zip      the ZIP that the package target makes, unpacked; the
#                 consumer is cross-built with the toolchain file inside it,
#                 and the demo host inside it must run with the DLL beside it
#                 against the test double inside it
# In both, the package gives a Visual C++ linker its own import library and
# any other linker the GNU one.
foreach(var MODE BUILD_DIR SOURCE_DIR WORK_DIR C_COMPILER WINE_RUN)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
if(MODE STREQUAL "install")
  set(prefix ${WORK_DIR}/install)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
elseif(MODE STREQUAL "zip")
  run(${CMAKE_CPACK_COMMAND} --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/pack)
  file(GLOB zips ${WORK_DIR}/pack/*.zip)
  list(LENGTH zips count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one ZIP, found: ${zips}")
  endif()
  file(MAKE_DIRECTORY ${WORK_DIR}/unpacked)
  run(${CMAKE_COMMAND} -E chdir ${WORK_DIR}/unpacked ${CMAKE_COMMAND} -E tar xf ${zips})
  get_filename_component(top ${zips} NAME_WLE)
  set(prefix ${WORK_DIR}/unpacked/${top})
  foreach(file
      bin/norvale_webview2.dll bin/webview2_doctor.exe bin/demo_host.exe
      include/norvale_webview2.h
      lib/libnorvale_webview2.dll.a lib/norvale_webview2.lib lib/norvale_webview2.def
      lib/cmake/norvale_webview2/norvale_webview2Config.cmake
      lib/cmake/norvale_webview2/mingw-w64-x86_64.cmake
      test-double/EBWebView/x64/EmbeddedBrowserWebView.dll test-double/README.md
      LICENSE CHANGELOG.md)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "the ZIP has no ${file}")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "MODE is install or zip")
endif()

# The import library a host project's linker is given: the Visual C++ one
# when CMake sees MSVC or clang-cl, the GNU one otherwise.
foreach(msvc ON OFF)
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/import_library_choice -B ${WORK_DIR}/choice_${msvc}
      -DCMAKE_PREFIX_PATH=${prefix} -DMSVC=${msvc})
  if(msvc)
    set(expected "${prefix}/lib/norvale_webview2.lib")
  else()
    set(expected "${prefix}/lib/libnorvale_webview2.dll.a")
  endif()
  string(REGEX MATCHALL "import library [A-Z]+: [^\n]*" chosen "${out}")
  if(NOT chosen MATCHES "^import library [A-Z]+: ${expected}$")
    message(FATAL_ERROR "with MSVC=${msvc} the package gives ${chosen}, not ${expected}:\n${out}")
  endif()
endforeach()

# As a host project configures on Linux: how it cross-builds, and the
# package's prefix.
if(MODE STREQUAL "install")
  set(cross -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=${C_COMPILER})
else()
  set(cross -DCMAKE_TOOLCHAIN_FILE=${prefix}/lib/cmake/norvale_webview2/mingw-w64-x86_64.cmake)
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G Ninja ${cross} -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
# The DLL goes beside the executable that uses it.
file(COPY ${prefix}/bin/norvale_webview2.dll DESTINATION ${WORK_DIR}/build)
run(${WINE_RUN} ${WORK_DIR}/build/consumer.exe)
message(STATUS "${out}")

if(MODE STREQUAL "zip")
  # The packaged demo host, straight from the unpacked folder, against the
  # packaged test double named for demo_host.exe by the machine policy (a Wine
  # process runs at high integrity, where the environment variable that names
  # a folder is ignored); the policy value goes again afterwards.
  string(REPLACE "/" "\\" runtime "Z:${prefix}/test-double")
  set(policy sh ${CMAKE_CURRENT_LIST_DIR}/../support/wine_policy.sh)
  run(${policy} set ${WINE_RUN} ${WORK_DIR}/policy BrowserExecutableFolder demo_host.exe ${runtime})
  execute_process(COMMAND ${WINE_RUN} ${prefix}/bin/demo_host.exe --exit-after 300
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  execute_process(COMMAND ${policy} clear ${WINE_RUN} ${WORK_DIR}/policy)
  message(STATUS "${out}")
  if(rc OR NOT out MATCHES "view ready")
    message(FATAL_ERROR "the packaged demo host did not bring the view up (${rc})")
  endif()
endif()
