# Open time and time to fail of the plug-ins, against their virtual displays
# and a silent line; refreshes faster than the line; unchanged refreshes.
taktilo_bench(bench_open_time SOURCES bench_open_time.cpp LIBS taktilo_sim pthread)
add_dependencies(bench_open_time taktiloeu taktilohe taktilomn taktilova taktilocb taktiloec)
add_dependencies(bench_open_time taktiloal taktiloht taktilobn)
