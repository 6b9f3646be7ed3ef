# Baum Vario: building the all-cells frame, and the plug-in's writebrl over
# a pseudo-terminal.
taktilo_bench(bench_va SOURCES bench_va.cpp LIBS taktilo_va_protocol pthread)
add_dependencies(bench_va taktilova)
