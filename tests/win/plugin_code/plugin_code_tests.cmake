# The Windows tests that run the plug-in's code in their own process, built in the plug-in's own
# build: the same compiler, flags and win32 thread model as the DLL, the DLL's own objects
# (orvantelle_plugin_code, orvantelle_pure) and its floating-point guard slot. The tree that
# builds everything else runs them with its own tests (plugin/CMakeLists.txt).

# GoogleTest from Debian's source package, with the one class it cannot build under the win32
# thread model given in its place.
set(GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
target_compile_options(gtest PUBLIC "SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/gtest_without_std_mutex.h")
add_library(orvantelle_gtest INTERFACE)
target_link_libraries(orvantelle_gtest INTERFACE gtest gtest_main)

set(testsRoot ${ORVANTELLE_ROOT}/tests)

# The DLL's own objects of the sources whose names match `pattern`, as sources of a program.
# Objects, not a library of them: a library's member goes in only when something refers to it,
# and some of the plug-in's files install their service with a static object (the trace log's
# file), which nothing refers to.
function(orvantelle_plugin_objects_named out pattern)
    set(${out} "$<FILTER:$<TARGET_OBJECTS:orvantelle_plugin_objects>,INCLUDE,${pattern}>" PARENT_SCOPE)
endfunction()

# The copy's two kernels as the DLL runs them, called with each kernel in turn (the same cases
# as the native tests').
add_wine_test(NAME readout_copy_tests SOURCES ${testsRoot}/native/readout_copy_tests.cpp LIBS orvantelle_pure)

# The settings store against the real profile and registry functions, each case calling
# LoadSettings and SaveSettings directly; the INI file lives beside this test program, in its
# own folder. It writes the mirror key, shared by the whole Wine prefix.
orvantelle_plugin_objects_named(storeObjects "/(settings_store|ansi_text|trace_log|trace_version)_win\\.cpp\\.obj$")
add_wine_test(NAME settings_tests SOURCES ${testsRoot}/win/settings/settings_tests.cpp ${storeObjects}
    LIBS orvantelle_pure advapi32 LOCKS registry)
target_include_directories(settings_tests PRIVATE ${ORVANTELLE_ROOT}/plugin)

# The floating-point guards themselves and their slot, one per thread.
add_wine_test(NAME fp_guard_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fp_guard_tests.cpp ${testsRoot}/win/abi/abi_call.cpp)
target_include_directories(fp_guard_tests PRIVATE ${testsRoot}/win/abi)
