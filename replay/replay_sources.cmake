# The replay's pure logic (the log's reading, the replies and conversations it holds, the
# driver's matching rule, the comparison, the test pattern, the command line): no Windows
# header, one library for the replay's programs and for the native tests and fuzzing.
include(${CMAKE_CURRENT_LIST_DIR}/../interface/protocol.cmake)   # the protocol's words and texts
if(NOT TARGET orvantelle_replay_pure)
    file(GLOB REPLAY_PURE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
    list(FILTER REPLAY_PURE_SOURCES EXCLUDE REGEX "_win\\.cpp$")
    orvantelle_pure_library(orvantelle_replay_pure ${REPLAY_PURE_SOURCES})   # "replay/recorded_trace.h"
    target_link_libraries(orvantelle_replay_pure PUBLIC orvantelle_protocol)
endif()
