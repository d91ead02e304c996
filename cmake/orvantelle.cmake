# Shared build settings and the helper that declares a Windows test program run under Wine.

# Our own code builds without a warning, in both builds: a warning stops the build unless the
# option is turned off (-DORVANTELLE_WARNINGS_AS_ERRORS=OFF, say for a newer compiler's new
# warnings). Third-party code (GoogleTest) keeps its own flags.
option(ORVANTELLE_WARNINGS_AS_ERRORS "Treat warnings in the project's own code as errors" ON)
set(ORVANTELLE_WARNINGS -Wall -Wextra -Wno-missing-field-initializers -Wshadow -Wconversion)
if(ORVANTELLE_WARNINGS_AS_ERRORS)
    list(APPEND ORVANTELLE_WARNINGS -Werror)
endif()

# The native builds' sanitizers, for the unit tests (g++) and the fuzz targets (clang++) alike:
# address and undefined behaviour, and a report of undefined behaviour stops the program, so
# that it fails the test that met it instead of scrolling past.
set(ORVANTELLE_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
function(orvantelle_sanitize target)
    target_compile_options(${target} PUBLIC ${ORVANTELLE_SANITIZERS} -fno-omit-frame-pointer)
    target_link_options(${target} PUBLIC ${ORVANTELLE_SANITIZERS})
endfunction()

if(WIN32)
    # SSE2 arithmetic: an x87 comparison with a NaN would raise in a host that unmasks it.
    set(ORVANTELLE_WIN_FLAGS -msse2 -mfpmath=sse)
    set(ORVANTELLE_STATIC_LINK -static -static-libgcc -static-libstdc++)
    # The same commit gives the same bytes in whatever folder it is built: the debug data and
    # __FILE__ name the sources from the root ("./plugin/...") and the build tree as "./build"
    # (the later map wins where both match), and the linker writes no time into the image.
    add_compile_options(-ffile-prefix-map=${ORVANTELLE_ROOT}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=./build)
    add_link_options(-Wl,--no-insert-timestamp)
    # The oldest Windows we run on, Windows 7 SP1, in every image's header (the linker's own is
    # NT 4.0): the plug-in calls GetFinalPathNameByHandleW and the tools GetTickCount64, which
    # older systems lack, so an older one should refuse the program rather than fail inside it.
    # tests/release/ checks the headers and holds the table of Windows 7 functions we may import.
    add_link_options(-Wl,--major-os-version,6,--minor-os-version,1,--major-subsystem-version,6,--minor-subsystem-version,1)

    # The floating-point guards' slot (common/fp_guard.h): one Windows implementation, a TLS
    # index of each binary's own, for the plug-in, our drivers and the test programs alike.
    add_library(orvantelle_fp_guard_slot STATIC ${ORVANTELLE_ROOT}/common/fp_guard_slot_win.cpp)
    target_include_directories(orvantelle_fp_guard_slot PUBLIC ${ORVANTELLE_ROOT})
    target_compile_options(orvantelle_fp_guard_slot PRIVATE ${ORVANTELLE_WARNINGS} ${ORVANTELLE_WIN_FLAGS})
endif()

# A shipped DLL's preferred load address, fixed: the linker's automatic one is a hash of the
# output's path, so the same DLL built in another folder would differ in its header and in every
# relocated address. Each shipped DLL has its own, so that a host loading the plug-in and a driver
# relocates neither (both stay relocatable: DYNAMIC_BASE).
function(orvantelle_fixed_image_base target base)
    target_link_options(${target} PRIVATE -Wl,--image-base,${base})
endfunction()

# What every shipped binary says it is, in Explorer's Properties > Details and to a crash report:
# a VERSIONINFO resource from cmake/version.rc.in, and the image version in the PE header, both
# the project's version. Used for the shipped binaries only (listed in the top CMakeLists.txt
# and plugin/CMakeLists.txt); test programs stay without.
set(ORVANTELLE_COMPANY "PluginOrvantelle contributors")
set(ORVANTELLE_COPYRIGHT "Copyright (c) 2027 PluginOrvantelle contributors. MIT License.")
function(orvantelle_version_resource target description originalFilename)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        set(ORVANTELLE_RC_FILETYPE VFT_APP)
        orvantelle_icon_resource(${target})
    else()
        set(ORVANTELLE_RC_FILETYPE VFT_DLL)
    endif()
    set(ORVANTELLE_RC_DESCRIPTION "${description}")
    set(ORVANTELLE_RC_ORIGINAL "${originalFilename}")
    get_filename_component(ORVANTELLE_RC_INTERNAL "${originalFilename}" NAME_WE)
    set(rc ${CMAKE_BINARY_DIR}/generated/${target}_version.rc)
    configure_file(${ORVANTELLE_ROOT}/cmake/version.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    if(type STREQUAL "EXECUTABLE")
        orvantelle_tool_manifest(${target})
    endif()
    # CMake writes an image version of its own (0.0, from the VERSION property) after the link
    # options, and VERSION would also rename an executable; the libraries come after it, and the
    # linker takes the last one given.
    target_link_libraries(${target} PRIVATE
        -Wl,--major-image-version,${PROJECT_VERSION_MAJOR},--minor-image-version,${PROJECT_VERSION_MINOR})
endfunction()

# The release's icon on a shipped program, as on its installer: drawn by release/icon/draw_icon.py
# into the build tree when the tree is configured, and again when the drawing has changed.
find_program(ORVANTELLE_PYTHON NAMES python3 REQUIRED)
function(orvantelle_icon_resource target)
    set(script ${ORVANTELLE_ROOT}/release/icon/draw_icon.py)
    set(ico ${CMAKE_BINARY_DIR}/generated/orvantelle.ico)
    if(NOT EXISTS ${ico} OR ${script} IS_NEWER_THAN ${ico})
        file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
        execute_process(COMMAND ${ORVANTELLE_PYTHON} ${script} --ico ${ico} RESULT_VARIABLE drawn)
        if(NOT drawn EQUAL 0)
            message(FATAL_ERROR "release/icon/draw_icon.py could not draw ${ico}")
        endif()
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
    set(rc ${CMAKE_BINARY_DIR}/generated/orvantelle_icon.rc)
    file(CONFIGURE OUTPUT ${rc} CONTENT "1 ICON \"@ico@\"\n" @ONLY)
    target_sources(${target} PRIVATE ${rc})
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${ico})
endfunction()

# The manifest of every shipped .exe, cmake/tool.manifest (what it asks for, and why, is in the
# file), as resource 1 of type RT_MANIFEST (24). orvantelle_version_resource() gives it to each
# executable; a test program that must run as a shipped tool does (the capture host's window
# with common controls 6) takes it from here too.
function(orvantelle_tool_manifest target)
    set(manifest ${ORVANTELLE_ROOT}/cmake/tool.manifest)
    set(rc ${CMAKE_BINARY_DIR}/generated/${target}_manifest.rc)
    # Written only when it changes: a file written at every configure would be newer than its
    # resource and relink every tool at every build, also while tests run the ones in dist/.
    file(CONFIGURE OUTPUT ${rc} CONTENT "1 24 \"@manifest@\"\n" @ONLY)
    # The resource compiler's dependencies are only its #includes: a change of the manifest must
    # rebuild the resource too.
    set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS ${manifest})
    target_sources(${target} PRIVATE ${rc})
endfunction()

# A library of pure logic (no Windows header), for the programs of the cross build and for the
# native tests, with the sanitizers in the native build. Users include it from the root.
function(orvantelle_pure_library name)
    add_library(${name} STATIC ${ARGN})
    target_include_directories(${name} PUBLIC ${ORVANTELLE_ROOT})
    target_compile_options(${name} PRIVATE ${ORVANTELLE_WARNINGS} ${ORVANTELLE_WIN_FLAGS})
    if(NOT WIN32)
        orvantelle_sanitize(${name})
    endif()
endfunction()

# A CCD_Driver.dll of our own (the simulator, the replay driver, the scriptable test driver) in
# `dir`: its entry undecorated through its .def file, and only system libraries beside it (the
# run-time libraries are linked in).
function(orvantelle_driver_library target dir)
    add_library(${target} SHARED ${ARGN})
    set_target_properties(${target} PROPERTIES
        PREFIX "" OUTPUT_NAME CCD_Driver
        RUNTIME_OUTPUT_DIRECTORY ${dir}
        LIBRARY_OUTPUT_DIRECTORY ${dir})
    target_compile_options(${target} PRIVATE ${ORVANTELLE_WARNINGS} ${ORVANTELLE_WIN_FLAGS})
    target_link_options(${target} PRIVATE ${ORVANTELLE_STATIC_LINK})
    target_link_libraries(${target} PRIVATE orvantelle_fp_guard_slot)
endfunction()

# A path as a Windows program under Wine sees it (drive Z: is the Unix root).
function(orvantelle_wine_path out unixPath)
    string(REPLACE "/" "\\\\" p "${unixPath}")
    set(${out} "Z:${p}" PARENT_SCOPE)
endfunction()

# The set-up every Windows program of the tests and benchmarks shares: a folder of its own, the
# plug-in's path compiled in, the static run-time, and the chosen CCD_Driver.dll (test, simulator
# or none) copied beside it so the plug-in finds it by the default search order.
function(orvantelle_windows_program target dir driver)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir})
    target_compile_options(${target} PRIVATE ${ORVANTELLE_WARNINGS} ${ORVANTELLE_WIN_FLAGS})
    orvantelle_wine_path(dllPath "${DIST_DIR}/PluginOrvantelle.dll")
    orvantelle_wine_path(distPath "${DIST_DIR}")
    target_compile_definitions(${target} PRIVATE
        PLUGIN_DLL_PATH="${dllPath}" DIST_DIR_PATH="${distPath}" TEST_SOURCE_ROOT="${ORVANTELLE_ROOT}")
    target_link_options(${target} PRIVATE ${ORVANTELLE_STATIC_LINK})
    target_link_libraries(${target} PRIVATE orvantelle_fp_guard_slot)
    add_dependencies(${target} PluginOrvantelle)
    if(driver STREQUAL "test")
        target_link_libraries(${target} PRIVATE ccd_test_driver)
        orvantelle_driver_copy(${target} ${dir} ccd_test_driver)
    elseif(driver STREQUAL "simulator")
        orvantelle_driver_copy(${target} ${dir} ccd_simulator)
    endif()
endfunction()

# The copy is a rule of its own that depends on the driver's file, not a step after the
# program's link: a change to the driver alone relinks no program, and the program would then
# run against the driver as it was. The copy's time is set anew, so the rule does not run again.
function(orvantelle_driver_copy target dir driverTarget)
    set(copied ${dir}/CCD_Driver.dll)
    add_custom_command(OUTPUT ${copied}
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${driverTarget}> ${copied}
        COMMAND ${CMAKE_COMMAND} -E touch ${copied}
        DEPENDS ${driverTarget}
        VERBATIM)
    add_custom_target(${target}_driver DEPENDS ${copied})
    add_dependencies(${target} ${target}_driver)
endfunction()

# add_wine_test(NAME n SOURCES ... [DRIVER test|simulator|none] [LIBS ...] [LOCKS ...] [TIMEOUT s])
# Each test program runs in its own folder: its INI file lives beside the executable.
function(add_wine_test)
    cmake_parse_arguments(T "" "NAME;DRIVER;TIMEOUT" "SOURCES;LIBS;LOCKS" ${ARGN})
    if(NOT T_DRIVER)
        set(T_DRIVER none)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set(dir ${CMAKE_BINARY_DIR}/wine_tests/${T_NAME})
    add_executable(${T_NAME} ${T_SOURCES})
    orvantelle_windows_program(${T_NAME} ${dir} ${T_DRIVER})
    target_include_directories(${T_NAME} PRIVATE ${ORVANTELLE_ROOT} ${ORVANTELLE_ROOT}/tests/win/common)
    target_link_libraries(${T_NAME} PRIVATE orvantelle_gtest ${T_LIBS})
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} WORKING_DIRECTORY ${dir})
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
    # The registry is one per Wine prefix: tests that touch the mirror key take the lock
    # "registry". Tests that show the configuration window find it by its caption on the one
    # shared display: they take the lock "desktop", so that none finds another's window.
    if(T_LOCKS)
        set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
    endif()
endfunction()
