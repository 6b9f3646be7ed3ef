# BrailleNote: refresh frame building, and the plug-in's writebrl over a
# pseudo-terminal.
taktilo_bench(bench_bn SOURCES bench_bn.cpp LIBS taktilo_bn_protocol pthread)
add_dependencies(bench_bn taktilobn)
