# Helpers that build driver plug-ins as libtool modules: libNAME-V.so with
# its module description file libNAME.la beside it, so that
# lt_dlopenext("libNAME") finds the plug-in in any directory holding both.

set(_plugin_templates "${CMAKE_CURRENT_LIST_DIR}")

# Writes a version script that exports exactly the given names.
function(taktilo_export_map target)
  set(names ${ARGN})
  set(body "{\n  global:\n")
  foreach(n IN LISTS names)
    string(APPEND body "    ${n};\n")
  endforeach()
  string(APPEND body "  local: *;\n};\n")
  set(map "${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
  file(WRITE "${map}" "${body}")
  target_link_options(${target} PRIVATE "-Wl,--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
endfunction()

# taktilo_module(TARGET target MODULE libtaktiloxx VERSION 7 OUTPUT dir
#                SUPPORT taktiloi|klavoi EXPORTS names... SOURCES files...)
function(taktilo_module)
  cmake_parse_arguments(M "NOINSTALL;NOLINESTATE" "TARGET;MODULE;VERSION;OUTPUT;SUPPORT;INSTALLDIR"
    "EXPORTS;SOURCES;LIBS" ${ARGN})
  add_library(${M_TARGET} MODULE ${M_SOURCES})
  set_target_properties(${M_TARGET} PROPERTIES
    PREFIX ""
    OUTPUT_NAME "${M_MODULE}-${M_VERSION}"
    SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY "${M_OUTPUT}")
  target_link_libraries(${M_TARGET} PRIVATE support_core support_${M_SUPPORT} ${M_LIBS})
  target_link_options(${M_TARGET} PRIVATE "-Wl,--no-undefined" "-Wl,-soname,${M_MODULE}-${M_VERSION}.so")
  if(M_SUPPORT STREQUAL "taktiloi")
    set(support_exports taktiloi_seterror taktiloi_geterror taktiloi_geterrorfull taktiloi_geterrorbrief taktiloi_log taktiloi_delay
        taktiloi_open_serial taktiloi_safe_read taktiloi_safe_write taktiloi_close_serial
        taktiloi_virtual_clock SetLogPrio SetErrPrio)
    set(line_exports pollbrl checkbrl)
  else()
    set(support_exports klavoi_seterror klavoi_geterror klavoi_geterrorfull klavoi_geterrorbrief klavoi_log klavoi_delay
        klavoi_open_serial klavoi_safe_read klavoi_safe_write klavoi_close_serial
        klavoi_virtual_clock SetLogPrio SetErrPrio)
    set(line_exports pollbrd checkbrd)
  endif()
  # The line's descriptor and state, optional entries the libraries find by
  # name; NOLINESTATE builds a plug-in as older ones were, without them.
  if(NOT M_NOLINESTATE)
    list(APPEND support_exports ${line_exports})
  endif()
  taktilo_export_map(${M_TARGET} ${support_exports} ${M_EXPORTS})
  # The plug-in's own sources, for builds that link a driver statically
  # (the fuzz targets).
  set(abs_sources "")
  foreach(src IN LISTS M_SOURCES)
    get_filename_component(abs "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND abs_sources "${abs}")
  endforeach()
  set_property(TARGET ${M_TARGET} PROPERTY TAKTILO_SOURCES ${abs_sources})
  set_property(TARGET ${M_TARGET} PROPERTY TAKTILO_EXPORTS ${support_exports} ${M_EXPORTS})

  # Module description file for the build tree (found beside the plug-in)
  # and for the installed tree (pointing at the installed directory).
  set(LA_DLNAME "${M_MODULE}-${M_VERSION}.so")
  set(LA_INSTALLED "no")
  set(LA_LIBDIR "")
  configure_file("${_plugin_templates}/module.la.in" "${M_OUTPUT}/${M_MODULE}.la" @ONLY)
  # A relocatable install names no directory: libltdl takes the plug-in
  # beside its description file, wherever the copy lies.
  set(LA_INSTALLED "yes")
  set(LA_LIBDIR "${M_INSTALLDIR}")
  if(TAKTILO_RELOCATABLE)
    set(LA_LIBDIR "")
  endif()
  configure_file("${_plugin_templates}/module.la.in" "${CMAKE_CURRENT_BINARY_DIR}/install/${M_MODULE}.la" @ONLY)
  if(NOT M_NOINSTALL)
    install(TARGETS ${M_TARGET} LIBRARY DESTINATION "${M_INSTALLDIR}")
    install(FILES "${CMAKE_CURRENT_BINARY_DIR}/install/${M_MODULE}.la" DESTINATION "${M_INSTALLDIR}")
  endif()
endfunction()

# A display driver plug-in libtaktiloCODE-7 in drivers/display/CODE.
# PROTOCOL names the family's pure protocol sources: they become the object
# library taktilo_CODE_protocol, which the plug-in, the tests and the
# benchmarks link (its users include "CODE/protocol.h"); a fuzz build makes
# an instrumented twin, taktilo_CODE_protocol_fuzz, for the fuzz targets.
# NO_DEVICE marks a driver without a device on a line (no emulator, no
# device tests, no device seed); NOFUZZ a plug-in without a byte stream of
# its own to fuzz.
function(taktilo_display_driver code)
  cmake_parse_arguments(D "NO_DEVICE;NOFUZZ" "" "EXPORTS;SOURCES;PROTOCOL;LIBS" ${ARGN})
  set(protocol_libs "")
  if(D_PROTOCOL)
    set(protocol taktilo_${code}_protocol)
    add_library(${protocol} OBJECT ${D_PROTOCOL})
    set_target_properties(${protocol} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_include_directories(${protocol} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/.." "${PROJECT_SOURCE_DIR}/lib"
      "${PROJECT_SOURCE_DIR}/drivers/support")
    set(protocol_libs ${protocol})
    if(TAKTILO_FUZZ)
      add_library(${protocol}_fuzz OBJECT ${D_PROTOCOL})
      target_compile_options(${protocol}_fuzz PRIVATE -fsanitize=fuzzer-no-link,address,undefined
        -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
      target_include_directories(${protocol}_fuzz PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/.." "${PROJECT_SOURCE_DIR}/lib"
        "${PROJECT_SOURCE_DIR}/drivers/support")
    endif()
  endif()
  taktilo_module(TARGET taktilo${code} MODULE libtaktilo${code} VERSION 7
    OUTPUT "${TAKTILO_PLUGIN_OUTPUT}" SUPPORT taktiloi INSTALLDIR "${TAKTILO_DRIVERDIR}"
    EXPORTS identbrl initbrl closebrl writebrl readbrl setbrlstat ${D_EXPORTS}
    SOURCES ${D_SOURCES} LIBS ${protocol_libs} ${D_LIBS})
  set_property(TARGET taktilo${code} PROPERTY TAKTILO_PROTOCOL "${protocol_libs}")
  set_property(TARGET taktilo${code} PROPERTY TAKTILO_NO_DEVICE ${D_NO_DEVICE})
  set_property(TARGET taktilo${code} PROPERTY TAKTILO_NOFUZZ ${D_NOFUZZ})
  set_property(GLOBAL APPEND PROPERTY TAKTILO_DISPLAY_DRIVERS taktilo${code})
endfunction()

# A keyboard driver plug-in libklavoCODE-1 in board/drivers/CODE.
function(klavo_board_driver code)
  cmake_parse_arguments(D "" "" "EXPORTS;SOURCES;LIBS" ${ARGN})
  taktilo_module(TARGET klavo${code} MODULE libklavo${code} VERSION 1
    OUTPUT "${KLAVO_PLUGIN_OUTPUT}" SUPPORT klavoi INSTALLDIR "${KLAVO_DRIVERDIR}"
    EXPORTS identbrd initbrd closebrd readbrd ${D_EXPORTS}
    SOURCES ${D_SOURCES} LIBS ${D_LIBS})
  set_property(GLOBAL APPEND PROPERTY KLAVO_BOARD_DRIVERS klavo${code})
endfunction()
