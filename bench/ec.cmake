# EcoBraille: refresh frame building, and the plug-in's writebrl over a
# pseudo-terminal.
taktilo_bench(bench_ec SOURCES bench_ec.cpp LIBS taktilo_ec_protocol pthread)
add_dependencies(bench_ec taktiloec)
