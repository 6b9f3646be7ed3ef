# Hermes: the plug-in's writebrl over a pseudo-terminal.
taktilo_bench(bench_he SOURCES bench_he.cpp "${PROJECT_SOURCE_DIR}/drivers/display/he/protocol.cpp" LIBS pthread)
add_dependencies(bench_he taktilohe)
