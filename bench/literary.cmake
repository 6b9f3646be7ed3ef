# Contracted braille: an 80-character line shown through en-ueb-g2.ctb (a
# new line each call, and the same line with its cursor moving), and the
# routing lookup of a cell; CPU time and heap allocations per call.
taktilo_bench(bench_literary SOURCES bench_literary.cpp LIBS taktilo test_fixtures PkgConfig::LOUIS)
