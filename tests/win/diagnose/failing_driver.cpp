// A CCD_Driver.dll that never answers its first command: built once to stall in it (a driver
// waiting on a network that never replies) and once to crash in it (a write through a null
// address), so that a connection attempt meets both ways of never coming back.
#include <windows.h>

extern "C" void __stdcall AskForExecuteCCDCommand(void* /*command*/, void* /*reply*/)
{
#ifdef FAILING_DRIVER_CRASHES
    *static_cast<volatile int*>(nullptr) = 1;
#else
    Sleep(INFINITE);
#endif
}
