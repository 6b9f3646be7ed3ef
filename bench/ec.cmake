# EcoBraille: refresh frame building, and the plug-in's writebrl over a
# pseudo-terminal.
taktilo_bench(bench_ec SOURCES bench_ec.cpp "${PROJECT_SOURCE_DIR}/drivers/display/ec/protocol.cpp" LIBS pthread)
add_dependencies(bench_ec taktiloec)
