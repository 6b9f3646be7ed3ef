# EuroBraille: refresh frame building, and the plug-in's writebrl over a
# pseudo-terminal.
taktilo_bench(bench_eu SOURCES bench_eu.cpp LIBS taktilo_eu_protocol pthread)
add_dependencies(bench_eu taktiloeu)
