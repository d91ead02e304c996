# The replay's pure logic (the log's reading, the replies and conversations it holds, the
# driver's matching rule, the comparison, the test pattern, the command line): no Windows
# header, one library for the replay's programs and for the native tests and fuzzing.
include(${CMAKE_CURRENT_LIST_DIR}/../simulator/model.cmake)   # the reading of command texts
if(NOT TARGET orvantelle_replay_pure)
    file(GLOB REPLAY_PURE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
    list(FILTER REPLAY_PURE_SOURCES EXCLUDE REGEX "_win\\.cpp$")
    add_library(orvantelle_replay_pure STATIC ${REPLAY_PURE_SOURCES})
    # Users include "replay/recorded_trace.h"; the shared contract is in interface/ and common/.
    target_include_directories(orvantelle_replay_pure PUBLIC ${ORVANTELLE_ROOT})
    target_compile_options(orvantelle_replay_pure PRIVATE ${ORVANTELLE_WARNINGS} ${ORVANTELLE_WIN_FLAGS})
    target_link_libraries(orvantelle_replay_pure PUBLIC ccd_simulator_model)
    if(NOT WIN32)
        orvantelle_sanitize(orvantelle_replay_pure)
    endif()
endif()
