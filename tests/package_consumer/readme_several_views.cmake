# Compiles the README's sample of several views, exactly as the README shows
# it (the fenced block after its marker line), as C and as C++ with the cross
# compilers, every warning an error, as a host's strict build has it.
cmake_policy(VERSION 3.25)
foreach(var README INCLUDE_DIR WORK_DIR C_COMPILER CXX_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not set")
  endif()
endforeach()

file(READ ${README} text)
set(marker "<!-- The block below is compiled as C and as C++ by a test (ctest -R several_views). -->")
string(FIND "${text}" "${marker}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the README has no sample marked for this test")
endif()
string(SUBSTRING "${text}" ${at} -1 text)
# The first fenced C block after the marker, without its fences.
string(FIND "${text}" "```c\n" open)
if(open EQUAL -1)
  message(FATAL_ERROR "no ```c block after the marker")
endif()
math(EXPR open "${open} + 5")
string(SUBSTRING "${text}" ${open} -1 text)
string(FIND "${text}" "\n```" close)
if(close EQUAL -1)
  message(FATAL_ERROR "the sample's block is not closed")
endif()
math(EXPR close "${close} + 1")
string(SUBSTRING "${text}" 0 ${close} sample)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/several_views.c "${sample}")
foreach(language c c++)
  if(language STREQUAL "c")
    set(compiler ${C_COMPILER})
  else()
    set(compiler ${CXX_COMPILER})
  endif()
  execute_process(
    COMMAND ${compiler} -x ${language} -Wall -Wextra -Werror -I${INCLUDE_DIR} -c ${WORK_DIR}/several_views.c
            -o ${WORK_DIR}/several_views_${language}.o
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc)
    message(FATAL_ERROR "the README's sample of several views does not compile clean as ${language}:\n${out}")
  endif()
  message(STATUS "compiles clean as ${language}: the README's sample of several views")
endforeach()
