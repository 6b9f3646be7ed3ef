taktilo_bench(bench_ht SOURCES bench_ht.cpp LIBS taktilo_ht_protocol pthread)
