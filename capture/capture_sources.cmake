# The capture host's pure logic: no Windows header, so the native build tests it with sanitizers.
set(CAPTURE_PURE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/camera_limits.cpp
    ${CMAKE_CURRENT_LIST_DIR}/capture_options.cpp
    ${CMAKE_CURRENT_LIST_DIR}/capture_plan.cpp
    ${CMAKE_CURRENT_LIST_DIR}/capture_report.cpp
    ${CMAKE_CURRENT_LIST_DIR}/console_progress.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fits_writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frame_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frame_header.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frame_names.cpp
    ${CMAKE_CURRENT_LIST_DIR}/number_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/png_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/preview_stretch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sky_angles.cpp)
# stb_image_write is header-only; the cross compiler does not search /usr/include, so only its
# folder is named, as a system folder whose warnings are not ours.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/png_file.cpp PROPERTIES
    COMPILE_OPTIONS "-isystem;/usr/include/stb")
