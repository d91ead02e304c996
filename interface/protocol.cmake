# The driver's text protocol (interface/driver_protocol.cpp), pure: one library for the plug-in,
# the simulator, the replay and the tests of both builds.
if(NOT TARGET orvantelle_protocol)
    orvantelle_pure_library(orvantelle_protocol ${CMAKE_CURRENT_LIST_DIR}/driver_protocol.cpp)   # "interface/driver_protocol.h"
endif()
