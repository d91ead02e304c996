# The capture host's analysis of frames and of the night (stars, the sun, flats to a level): pure
# logic, no Windows header, in the capture host's pure library with the rest of its pure sources.
list(APPEND CAPTURE_PURE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/flat_exposure.cpp
    ${CMAKE_CURRENT_LIST_DIR}/star_figures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sun_times.cpp)
