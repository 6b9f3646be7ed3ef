# taktilo-table, and the 8-bit translation tables it makes at build time
# from liblouis's computer braille tables, installed into the data directory.
add_executable(taktilo-table taktilo-table.cpp "${PROJECT_SOURCE_DIR}/lib/louis.cpp")
target_include_directories(taktilo-table PRIVATE "${PROJECT_SOURCE_DIR}/lib")
target_link_libraries(taktilo-table PRIVATE PkgConfig::LOUIS)
target_compile_definitions(taktilo-table PRIVATE TAKTILO_TABLE_VERSION="${PROJECT_VERSION}")
install(TARGETS taktilo-table RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

# file name : liblouis table list, all for Latin-1
set(TAKTILO_TABLES
  "en-latin1.tbl:en-us-comp8-ext.utb"
  "de-latin1.tbl:de-de-comp8.ctb"
  "fr-latin1.tbl:fr-bfu-comp8.utb"
  "es-latin1.tbl:Es-Es-G0.utb")
set(TAKTILO_TABLE_DIR "${CMAKE_BINARY_DIR}/tables")
set(table_files)
foreach(entry IN LISTS TAKTILO_TABLES)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 source)
  add_custom_command(OUTPUT "${TAKTILO_TABLE_DIR}/${name}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${TAKTILO_TABLE_DIR}"
    COMMAND taktilo-table --encoding ISO-8859-1 --output "${TAKTILO_TABLE_DIR}/${name}" "${source}"
    DEPENDS taktilo-table
    COMMENT "Translation table ${name} from ${source}")
  list(APPEND table_files "${TAKTILO_TABLE_DIR}/${name}")
endforeach()
add_custom_target(translation_tables ALL DEPENDS ${table_files})
install(FILES ${table_files} DESTINATION "${TAKTILO_DATADIR}")
