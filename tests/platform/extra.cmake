# The settings store is linked into the services library privately: its tests link it
# directly.
target_link_libraries(zuk_platform_tests PRIVATE zukregistry)
