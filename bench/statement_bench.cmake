# The statement benchmark is a plain ODBC application on unixODBC, like the fetch benchmark.
find_library(ZUK_BENCH_LIBODBC odbc REQUIRED)
target_link_libraries(statement_bench PRIVATE ${ZUK_BENCH_LIBODBC})
# Its run needs our driver, the modules the driver loads by name and the data server.
add_dependencies(statement_bench zukdrv32 ZUKLCL ZUKSKT zuklog zukdatasrv)
