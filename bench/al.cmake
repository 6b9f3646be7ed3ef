# Alva: building the refresh of the changed run, and the plug-in's writebrl
# over a pseudo-terminal.
taktilo_bench(bench_al SOURCES bench_al.cpp LIBS taktilo_al_protocol pthread)
add_dependencies(bench_al taktiloal)
