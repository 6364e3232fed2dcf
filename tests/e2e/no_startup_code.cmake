# The DLL is linked without the C runtime's start-up code, so nothing would
# run a static constructor, a thread-local storage callback or an exit-time
# registration that some object brought in. This reads the DLL's link map and
# fails when any object put something in those sections.
#
#   cmake -DMAP=norvale_webview2.map -P no_startup_code.cmake
if(NOT EXISTS "${MAP}")
  message(FATAL_ERROR "no link map at ${MAP}")
endif()
file(STRINGS "${MAP}" lines)
set(found "")
foreach(line IN LISTS lines)
  # An input section line: " .ctors   0x<address>   0x<size> <object>".
  if(line MATCHES "^ (\\.ctors|\\.dtors|\\.init_array|\\.fini_array|\\.tls|\\.CRT\\$X[A-Z]*)[^ ]*[ ]+0x[0-9a-f]+[ ]+0x([0-9a-f]+)[ ]+(.*)$")
    set(section "${CMAKE_MATCH_1}")
    set(size "${CMAKE_MATCH_2}")
    set(object "${CMAKE_MATCH_3}")
    # The one entry allowed: the default view's file registers the (empty)
    # destructor of a record that is never to be destroyed; that the
    # registration never runs is exactly what the record wants.
    if(section STREQUAL ".ctors" AND size MATCHES "^0*8$" AND object MATCHES "exports\\.cpp\\.obj\\)$")
      continue()
    endif()
    if(NOT size MATCHES "^0+$")
      string(APPEND found "\n  ${section} from ${object}")
    endif()
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "objects need start-up code the DLL does not link:${found}")
endif()
message(STATUS "no constructors, thread-local storage or start-up registrations in ${MAP}")
