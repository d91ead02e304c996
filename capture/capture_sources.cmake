# The capture host's pure logic: no Windows header, one library for the capture host and for the
# native tests, which run it with sanitizers. The sources and libraries are set in every scope
# that includes this file (the fuzz targets compile them again, instrumented); the library is
# made once.
set(CAPTURE_PURE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/hooks/hook_command.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plan/capture_options.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plan/capture_plan.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plan/capture_usage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plan/frame_names.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plan/name_pattern.cpp
    ${CMAKE_CURRENT_LIST_DIR}/run/camera_steps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/run/capture_report.cpp
    ${CMAKE_CURRENT_LIST_DIR}/run/console_progress.cpp
    ${CMAKE_CURRENT_LIST_DIR}/run/open_failure.cpp
    ${CMAKE_CURRENT_LIST_DIR}/run/readout_moment.cpp
    ${CMAKE_CURRENT_LIST_DIR}/run/run_schedule.cpp
    ${CMAKE_CURRENT_LIST_DIR}/run/start_time.cpp
    ${CMAKE_CURRENT_LIST_DIR}/util/camera_limits.cpp
    ${CMAKE_CURRENT_LIST_DIR}/util/number_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/util/sky_angles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/writing/fits_writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/writing/frame_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/writing/frame_header.cpp
    ${CMAKE_CURRENT_LIST_DIR}/writing/frame_queue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/writing/png_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/writing/preview_stretch.cpp)
include(${CMAKE_CURRENT_LIST_DIR}/analysis/analysis_sources.cmake)
# The previews' deflate: zlib, linked statically into the Windows program (Debian's
# libz-mingw-w64-dev; zlib1g-dev for the native tests). The writer's thread needs the thread
# library on both.
find_package(Threads REQUIRED)
if(WIN32)
    find_library(CAPTURE_ZLIB NAMES libz.a REQUIRED)
    set(CAPTURE_PURE_LIBS ${CAPTURE_ZLIB} Threads::Threads)
else()
    find_package(ZLIB REQUIRED)
    set(CAPTURE_PURE_LIBS ZLIB::ZLIB Threads::Threads)
endif()
if(NOT TARGET orvantelle_capture_pure)
    orvantelle_pure_library(orvantelle_capture_pure ${CAPTURE_PURE_SOURCES})   # "capture/writing/fits_writer.h"
    target_link_libraries(orvantelle_capture_pure PUBLIC ${CAPTURE_PURE_LIBS})
endif()
