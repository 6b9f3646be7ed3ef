taktilo_bench(bench_display SOURCES bench_display.cpp LIBS taktilo test_fixtures)
