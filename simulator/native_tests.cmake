# Included by the native test program's CMakeLists: the simulator's model joins its checks.
include(${CMAKE_CURRENT_LIST_DIR}/model.cmake)
target_link_libraries(native_tests PRIVATE ccd_simulator_model)
