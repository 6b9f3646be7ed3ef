# Open time and time to fail of the EuroBraille, Hermes, Manager and Vario
# plug-ins, against their virtual displays and a silent line.
taktilo_bench(bench_open_time SOURCES bench_open_time.cpp LIBS taktilo_sim pthread)
add_dependencies(bench_open_time taktiloeu taktilohe taktilomn taktilova)
