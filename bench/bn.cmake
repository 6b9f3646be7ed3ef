# BrailleNote: refresh frame building, and the plug-in's writebrl over a
# pseudo-terminal.
taktilo_bench(bench_bn SOURCES bench_bn.cpp "${PROJECT_SOURCE_DIR}/drivers/display/bn/protocol.cpp" LIBS pthread)
add_dependencies(bench_bn taktilobn)
