# Baum Vario: building the all-cells frame, and the plug-in's writebrl over
# a pseudo-terminal.
taktilo_bench(bench_va SOURCES bench_va.cpp "${PROJECT_SOURCE_DIR}/drivers/display/va/protocol.cpp" LIBS pthread)
add_dependencies(bench_va taktilova)
