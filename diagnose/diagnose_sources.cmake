# The diagnostics tool's pure logic: no Windows header, one library for the tool and for the
# native tests, which run it with sanitizers. It reads settings through the plug-in's own pure
# settings code (orvantelle_pure) and the driver's search through the shared one
# (orvantelle_protocol); the archive's deflate is zlib, as for the capture host's previews.
set(DIAGNOSE_PURE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/connection_account.cpp
    ${CMAKE_CURRENT_LIST_DIR}/diagnose_options.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pe_image.cpp
    ${CMAKE_CURRENT_LIST_DIR}/places.cpp
    ${CMAKE_CURRENT_LIST_DIR}/report.cpp
    ${CMAKE_CURRENT_LIST_DIR}/report_texts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings_view.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sha256.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stand_in_result.cpp
    ${CMAKE_CURRENT_LIST_DIR}/verdict.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zip_writer.cpp)
if(WIN32)
    find_library(DIAGNOSE_ZLIB NAMES libz.a REQUIRED)
else()
    find_package(ZLIB REQUIRED)
    set(DIAGNOSE_ZLIB ZLIB::ZLIB)
endif()
if(NOT TARGET orvantelle_diagnose_pure)
    orvantelle_pure_library(orvantelle_diagnose_pure ${DIAGNOSE_PURE_SOURCES})   # "diagnose/report.h"
    target_link_libraries(orvantelle_diagnose_pure PUBLIC orvantelle_pure orvantelle_protocol ${DIAGNOSE_ZLIB})
endif()
