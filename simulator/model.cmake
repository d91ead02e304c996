# The simulator's pure model (sky, settings, command handling), with no Windows header: one
# library for the driver and for the tests of both builds.
if(NOT TARGET ccd_simulator_model)
    file(GLOB SIMULATOR_MODEL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
    list(FILTER SIMULATOR_MODEL_SOURCES EXCLUDE REGEX "_win\\.cpp$")
    add_library(ccd_simulator_model STATIC ${SIMULATOR_MODEL_SOURCES})
    # Users include "simulator/sky_model.h".
    target_include_directories(ccd_simulator_model PUBLIC ${ORVANTELLE_ROOT})
    target_compile_options(ccd_simulator_model PRIVATE ${ORVANTELLE_WARNINGS} ${ORVANTELLE_WIN_FLAGS})
    if(NOT WIN32)
        orvantelle_sanitize(ccd_simulator_model)
    endif()
endif()
