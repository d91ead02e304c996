// A command for the capture host's hooks to run: "sleep SECONDS" sleeps; "tree SECONDS" starts
// a copy of itself that sleeps as long, then sleeps too, so that a hook has a process tree of
// three (the command interpreter, this, its child). Ends with status 0.
#include <windows.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const std::string what = argv[1];
    const DWORD ms = static_cast<DWORD>(std::atof(argv[2]) * 1000.0);
    if (what == "tree") {
        char self[MAX_PATH];
        GetModuleFileNameA(nullptr, self, MAX_PATH);
        std::string line = std::string("\"") + self + "\" sleep " + argv[2];
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child{};
        if (!CreateProcessA(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child))
            return 3;
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    } else if (what != "sleep") {
        return 2;
    }
    Sleep(ms);
    return 0;
}
