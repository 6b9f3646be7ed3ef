# Hermes: the plug-in's writebrl over a pseudo-terminal.
taktilo_bench(bench_he SOURCES bench_he.cpp LIBS taktilo_he_protocol pthread)
add_dependencies(bench_he taktilohe)
