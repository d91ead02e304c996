# The plug-in's own toolchain: mingw-w64 with the win32 thread model. The plug-in starts no
# thread, and the posix model would link winpthreads into it, which takes a TLS index at every
# load and never gives it back: a host that loads and unloads plug-ins runs out of them. Every
# other program keeps the posix model of mingw-i686.cmake (GoogleTest needs std::mutex).
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
