# The capture host's pure logic: no Windows header, so the native build tests it with sanitizers.
set(CAPTURE_PURE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/capture_options.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fits_writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frame_header.cpp
    ${CMAKE_CURRENT_LIST_DIR}/preview_stretch.cpp)
