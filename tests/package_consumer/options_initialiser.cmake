# Compiles each webview2_options initialisation that the README shows a host,
# line for line, inside a host's function, as C and as C++ with the cross
# compilers, every warning an error. A form that only a compiler without
# -Wextra accepts is the control: it must be refused, or the flags prove
# nothing.
cmake_policy(VERSION 3.25)
foreach(var README INCLUDE_DIR WORK_DIR C_COMPILER CXX_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not set")
  endif()
endforeach()

file(STRINGS ${README} lines REGEX "^ *webview2_options [A-Za-z_]+ = [^;]+;")
set(shown)
foreach(line IN LISTS lines)
  # Without its ";", which would split the list.
  string(REGEX MATCH "webview2_options [A-Za-z_]+ = [^;]+" form "${line}")
  list(APPEND shown "${form}")
endforeach()
list(REMOVE_DUPLICATES shown)
list(LENGTH shown count)
if(count EQUAL 0)
  message(FATAL_ERROR "the README shows no initialisation of webview2_options")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(flags -Wall -Wextra -Werror -fsyntax-only -I${INCLUDE_DIR})

# Writes a host function around `form` and compiles it both ways; `outcome`
# is set to the languages that refused it.
function(compile_both form name outcome)
  string(REGEX REPLACE "^webview2_options ([A-Za-z_]+) .*" "\\1" variable "${form}")
  file(WRITE ${WORK_DIR}/${name}.c
    "#include \"norvale_webview2.h\"\n"
    "int host_options(HWND window) {\n"
    "  ${form};\n"
    "  ${variable}.context = window;\n"
    "  return webview2_create_with_options(window, L\"about:blank\", &${variable});\n"
    "}\n")
  set(refused)
  foreach(language c c++)
    if(language STREQUAL "c")
      set(compiler ${C_COMPILER})
    else()
      set(compiler ${CXX_COMPILER})
    endif()
    execute_process(COMMAND ${compiler} -x ${language} ${flags} ${WORK_DIR}/${name}.c
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(rc)
      list(APPEND refused "${language}")
      set(message_${language} "${out}")
    endif()
  endforeach()
  set(${outcome} "${refused}" PARENT_SCOPE)
  set(diagnostics "${message_c}${message_c++}" PARENT_SCOPE)
endfunction()

set(index 0)
foreach(form IN LISTS shown)
  math(EXPR index "${index} + 1")
  compile_both("${form}" shown_${index} refused)
  if(refused)
    message(FATAL_ERROR "the README's \"${form};\" does not compile clean as ${refused}:\n${diagnostics}")
  endif()
  message(STATUS "compiles clean as C and C++: ${form};")
endforeach()

compile_both("webview2_options options = { sizeof(options) }" control refused)
if(NOT refused STREQUAL "c;c++")
  message(FATAL_ERROR "the size-only form was not refused both ways (refused: \"${refused}\"), so the flags catch nothing")
endif()
