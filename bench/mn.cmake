# TechniBraille Manager: the plug-in's writebrl over a pseudo-terminal.
taktilo_bench(bench_mn SOURCES bench_mn.cpp LIBS pthread)
add_dependencies(bench_mn taktilomn)
