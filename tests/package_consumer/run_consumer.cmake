# Installs the build tree into a fresh folder, configures and builds the
# consumer project against it with the cross toolchain, and runs it under Wine.
foreach(var BUILD_DIR SOURCE_DIR WORK_DIR TOOLCHAIN WINE_RUN)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/install
                RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "install failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G Ninja
                        -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
                        # A cross toolchain confines package searches to its
                        # own root; name the installed package directly.
                        -Dnorvale_webview2_DIR=${WORK_DIR}/install/lib/cmake/norvale_webview2
                RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "configuring the consumer failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "building the consumer failed")
endif()
file(COPY ${WORK_DIR}/install/bin/norvale_webview2.dll DESTINATION ${WORK_DIR}/build)
execute_process(COMMAND ${WINE_RUN} ${WORK_DIR}/build/consumer.exe RESULT_VARIABLE rc OUTPUT_VARIABLE out)
message(STATUS "${out}")
if(rc)
  message(FATAL_ERROR "the consumer failed: ${rc}")
endif()
