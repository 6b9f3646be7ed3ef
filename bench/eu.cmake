# EuroBraille: refresh frame building, and the plug-in's writebrl over a
# pseudo-terminal.
taktilo_bench(bench_eu SOURCES bench_eu.cpp "${PROJECT_SOURCE_DIR}/drivers/display/eu/protocol.cpp" LIBS pthread)
add_dependencies(bench_eu taktiloeu)
