# The public headers are the one statement of each library's interface:
# every exported name is declared there, on a line of its own that begins
# with the library's export macro, with its comment above it. The export
# lists, the manual pages' check and the Python bindings' check all read
# them from there.

# taktilo_header_exports(HEADER MACRO OUT): the names HEADER declares with
# MACRO, functions and variables, in the order declared.
function(taktilo_header_exports header macro out)
  file(READ "${header}" content)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${header}")
  string(REGEX MATCHALL "\n${macro} [^;]*" declarations "${content}")
  set(names)
  foreach(declaration IN LISTS declarations)
    # A pointer variable "(*name)(...)", else the function "name(...)":
    # the name is at the first parenthesis.
    string(REGEX MATCH "^[^(]*" before "${declaration}")
    string(LENGTH "${before}" at)
    string(SUBSTRING "${declaration}" ${at} -1 after)
    if(after MATCHES "^\\(\\*([A-Za-z_][A-Za-z0-9_]*)\\)")
      list(APPEND names "${CMAKE_MATCH_1}")
    elseif(after MATCHES "^\\(" AND before MATCHES "([A-Za-z_][A-Za-z0-9_]*)[ \t\n]*$")
      list(APPEND names "${CMAKE_MATCH_1}")
    else()
      message(FATAL_ERROR "${header}: cannot read the name of: ${declaration}")
    endif()
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "${header}: no declaration begins with ${macro}")
  endif()
  set(${out} ${names} PARENT_SCOPE)
endfunction()
