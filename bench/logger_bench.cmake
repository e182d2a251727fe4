# The logger bench starts the log task module by name.
add_dependencies(logger_bench zuklog ZUKLCL)
