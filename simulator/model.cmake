# The simulator's pure model (sky, settings, command handling), with no Windows header: one
# library for the driver and for the tests of both builds.
include(${CMAKE_CURRENT_LIST_DIR}/../interface/protocol.cmake)
if(NOT TARGET ccd_simulator_model)
    file(GLOB SIMULATOR_MODEL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
    list(FILTER SIMULATOR_MODEL_SOURCES EXCLUDE REGEX "_win\\.cpp$")
    orvantelle_pure_library(ccd_simulator_model ${SIMULATOR_MODEL_SOURCES})   # "simulator/sky_model.h"
    target_link_libraries(ccd_simulator_model PUBLIC orvantelle_protocol)
endif()
