#pragma once
// What the loaded plug-in's PE image declares: its export directory and the DLLs it imports.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvantelle {

struct PeExport {
    std::string name;
    uint32_t ordinal;   // biased: what GetProcAddress(MAKEINTRESOURCE(ordinal)) takes
    const void* address;
};

struct PeExportDirectory {
    std::string moduleName;
    uint32_t ordinalBase = 0;
    uint32_t functionCount = 0;
    uint32_t nameCount = 0;
    std::vector<PeExport> exports;   // one per name, in the directory's (sorted) name order
};

// Read from the image as the loader mapped it (addresses are relative to the module's base).
PeExportDirectory readExportDirectory(HMODULE module);
std::vector<std::string> readImportedDlls(HMODULE module);        // the import directory
std::vector<std::string> readDelayImportedDlls(HMODULE module);   // the delay-load directory
uint16_t readMachine(HMODULE module);
}   // namespace orvantelle
