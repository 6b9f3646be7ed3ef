# What the user waits for, per family, on a paced virtual display: opens
# (ours and BRLTTY's), failures on a silent line, refresh bursts and
# unchanged refreshes.
taktilo_bench(bench_open_time SOURCES bench_open_time.cpp LIBS taktilo_sim test_fixtures pthread)
add_dependencies(bench_open_time taktiloeu taktilohe taktilomn taktilova taktilocb taktiloec)
add_dependencies(bench_open_time taktiloal taktiloht taktilobn)
