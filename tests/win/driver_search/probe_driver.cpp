// A CCD_Driver.dll that tells which file it is: every reply succeeds, and the reply to
// "GetCCD_infos" names the camera after the driver's own full path. Built twice: once alone,
// once needing probe_helper.dll, which the loader must find by the usual search for a driver's
// own DLLs.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace orvantelle {

#ifdef PROBE_NEEDS_HELPER
}   // namespace orvantelle

extern "C" __declspec(dllimport) int __cdecl probeHelperAnswer();

namespace orvantelle {
#endif

namespace {
struct Block {
    int count;
    char* text[100];
};

void putReply(Block* reply, int slot, const char* text)
{
    std::snprintf(reply->text[slot - 1], 1024, "%s", text);
    reply->count = slot;
}
}

}   // namespace orvantelle
using namespace orvantelle;

extern "C" void __stdcall AskForExecuteCCDCommand(Block* command, Block* reply)
{
    putReply(reply, 1, "SUCCES");
    if (command->count < 1 || std::strcmp(command->text[0], "GetCCD_infos") != 0)
        return;
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&AskForExecuteCCDCommand), &self);
    char path[MAX_PATH] = "";
    GetModuleFileNameA(self, path, MAX_PATH);
    char name[1024];
#ifdef PROBE_NEEDS_HELPER
    std::snprintf(name, sizeof name, "InfoCCD_NAME = %s (helper %d)", path, probeHelperAnswer());
#else
    std::snprintf(name, sizeof name, "InfoCCD_NAME = %s", path);
#endif
    putReply(reply, 2, name);
}
