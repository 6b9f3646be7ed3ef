# The script launchers: one source, built once per launcher with the
# variant it implements, each linking the embedded Python interpreter.
find_package(Python3 COMPONENTS Development.Embed REQUIRED)

foreach(launcher IN ITEMS runscript:LAUNCHER_RUNSCRIPT runscript-exe:LAUNCHER_RUNSCRIPT_EXE runtest:LAUNCHER_RUNTEST)
  string(REPLACE ":" ";" launcher "${launcher}")
  list(GET launcher 0 program)
  list(GET launcher 1 variant)
  add_executable(${program} "${CMAKE_CURRENT_LIST_DIR}/launcher.c")
  target_compile_definitions(${program} PRIVATE LAUNCHER_VARIANT=${variant} LAUNCHER_VERSION="${PROJECT_VERSION}")
  target_link_libraries(${program} PRIVATE Python3::Python)
  install(TARGETS ${program} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endforeach()
