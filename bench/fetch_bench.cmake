# The fetch benchmark is a plain ODBC application: it goes through unixODBC's Driver Manager,
# which loads each data source's driver (ours among them) by its odbcinst.ini entry.
find_library(ZUK_BENCH_LIBODBC odbc REQUIRED)
target_link_libraries(fetch_bench PRIVATE ${ZUK_BENCH_LIBODBC})
# Its run needs our driver, the modules the driver loads by name and the data server.
add_dependencies(fetch_bench zukdrv32 ZUKLCL ZUKSKT zuklog zukdatasrv)
