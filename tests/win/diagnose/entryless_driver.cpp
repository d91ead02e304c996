// A CCD_Driver.dll built the way a driver goes wrong most often: its entry exported without a
// .def file, so that the compiler's stdcall decoration ("AskForExecuteCCDCommand@4") is the
// only name the plug-in could look up.
#include <cstdint>

extern "C" __declspec(dllexport) int32_t __stdcall AskForExecuteCCDCommand(void*) { return 0; }
