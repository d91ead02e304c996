# Shared build settings and the helper that declares a Windows test program run under Wine.

set(ORVANTELLE_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)

if(WIN32)
    # SSE2 arithmetic: an x87 comparison with a NaN would raise in a host that unmasks it.
    set(ORVANTELLE_WIN_FLAGS -msse2 -mfpmath=sse)
    set(ORVANTELLE_STATIC_LINK -static -static-libgcc -static-libstdc++)
endif()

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
    add_dependencies(${target} PluginOrvantelle)
    if(driver STREQUAL "test")
        target_link_libraries(${target} PRIVATE ccd_test_driver)
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:ccd_test_driver> ${dir}/CCD_Driver.dll)
    elseif(driver STREQUAL "simulator")
        add_dependencies(${target} ccd_simulator)
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:ccd_simulator> ${dir}/CCD_Driver.dll)
    endif()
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
