# The code-page benchmark compares the library with ICU called directly, so it links ICU.
find_package(ICU REQUIRED COMPONENTS uc)
target_link_libraries(codepage_bench PRIVATE ICU::uc)
