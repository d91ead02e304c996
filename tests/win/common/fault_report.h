#pragma once
// A fault in a test program (the plug-in or a driver writing where it must not) ends the program
// at once with a line that says where, instead of starting a debugger that waits for no one.
#include <windows.h>

#include <cstdio>

namespace orvantelle {

inline const char*& faultContext()
{
    static const char* context = "";
    return context;
}

inline LONG WINAPI reportFaultAndExit(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD& r = *info->ExceptionRecord;
    const unsigned long target = r.NumberParameters >= 2 ? static_cast<unsigned long>(r.ExceptionInformation[1]) : 0;
    std::fprintf(stderr, "FAULT: exception 0x%08lX at 0x%p (address 0x%08lX) %s\n",
                 static_cast<unsigned long>(r.ExceptionCode), r.ExceptionAddress, target, faultContext());
    std::fflush(stderr);
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

// `context` (kept by pointer, so it can be updated as the test goes) is printed with the fault.
inline void reportFaults(const char* context = "")
{
    faultContext() = context;
    SetUnhandledExceptionFilter(reportFaultAndExit);
}
}   // namespace orvantelle
