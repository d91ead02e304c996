# What both sides of the driver's edge share, pure: the driver's text protocol
# (interface/driver_protocol.cpp) and where the driver is looked for (interface/driver_search.cpp).
# One library for the plug-in, the simulator, the replay, the diagnostics tool and the tests of
# both builds.
if(NOT TARGET orvantelle_protocol)
    orvantelle_pure_library(orvantelle_protocol ${CMAKE_CURRENT_LIST_DIR}/driver_protocol.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/driver_search.cpp)   # "interface/driver_protocol.h"
endif()
