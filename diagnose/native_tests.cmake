# Included by the native test program's CMakeLists: the diagnostics tool's pure logic joins its
# checks.
include(${CMAKE_CURRENT_LIST_DIR}/diagnose_sources.cmake)
target_link_libraries(native_tests PRIVATE orvantelle_diagnose_pure)
