// A CCD_Driver.dll that loads but has no AskForExecuteCCDCommand: what a wrong or damaged
// driver looks like to the plug-in.
#include <windows.h>

extern "C" __declspec(dllexport) void __stdcall SomeOtherEntry(void*, void*) {}
