# Included by the native test program's CMakeLists: the replay's pure logic joins its checks.
include(${CMAKE_CURRENT_LIST_DIR}/replay_sources.cmake)
target_link_libraries(native_tests PRIVATE orvantelle_replay_pure)
