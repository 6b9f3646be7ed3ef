taktilo_bench(bench_keys SOURCES bench_keys.cpp LIBS taktilo taktilo_sim test_fixtures util)
