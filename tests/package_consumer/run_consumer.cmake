# Lays out the package as a host author gets it, configures and builds the
# consumer project against it with the cross toolchain, finding the package
# through CMAKE_PREFIX_PATH alone, and runs it under Wine.
#
#   MODE=install  the build tree installed with cmake --install
#   MODE=zip      the ZIP that the package target makes, unpacked; the demo
#                 host inside it must run with the DLL beside it
foreach(var MODE BUILD_DIR SOURCE_DIR WORK_DIR TOOLCHAIN WINE_RUN STAND_IN)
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
      lib/libnorvale_webview2.dll.a lib/norvale_webview2.def include/norvale_webview2.h
      lib/cmake/norvale_webview2/norvale_webview2Config.cmake)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "the ZIP has no ${file}")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "MODE is install or zip")
endif()

# As a host project configures: the toolchain and the package's prefix.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
# The DLL goes beside the executable that uses it.
file(COPY ${prefix}/bin/norvale_webview2.dll DESTINATION ${WORK_DIR}/build)
run(${WINE_RUN} ${WORK_DIR}/build/consumer.exe)
message(STATUS "${out}")

if(MODE STREQUAL "zip")
  # The packaged demo host, straight from the unpacked folder, against the
  # stand-in runtime named for demo_host.exe by the machine policy (a Wine
  # process runs at high integrity, where the environment variable that names
  # a folder is ignored); the policy value goes again afterwards.
  file(MAKE_DIRECTORY ${WORK_DIR}/runtime/EBWebView/x64)
  file(COPY ${STAND_IN} DESTINATION ${WORK_DIR}/runtime/EBWebView/x64)
  string(REPLACE "/" "\\" runtime "Z:${WORK_DIR}/runtime")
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
