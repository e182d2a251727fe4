# The forwarder bench starts the log task module by name and the stand-in event servers.
add_dependencies(forwarder_bench zuklog ZUKLCL ZUKSKT zukevtsrv)
