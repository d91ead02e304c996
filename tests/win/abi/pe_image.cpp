/*
 * Walks the headers of a module already mapped into the process and copies out its exports, its
 * imported DLL names and its machine type. Each reader goes from the module's base through the NT
 * headers to a data directory entry, then turns the relative addresses found there into pointers.
 * The names are copied into strings, but the export addresses still point into the module and hold
 * only while it stays loaded.
 */
#include "pe_image.h"

namespace orvantelle {

namespace {
// The 32-bit layout puts the data directories at an offset that fits PE32 images only; the file
// header sits at the same place in both formats.
const IMAGE_NT_HEADERS32& ntHeaders(HMODULE module)
{
    const auto* base = reinterpret_cast<const uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    return *reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
}

template <typename T>
const T* at(HMODULE module, uint32_t rva)
{
    return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(module) + rva);
}

const IMAGE_DATA_DIRECTORY& directory(HMODULE module, int index)
{
    return ntHeaders(module).OptionalHeader.DataDirectory[index];
}
}

uint16_t readMachine(HMODULE module) { return ntHeaders(module).FileHeader.Machine; }

PeExportDirectory readExportDirectory(HMODULE module)
{
    PeExportDirectory out;
    const IMAGE_DATA_DIRECTORY& entry = directory(module, IMAGE_DIRECTORY_ENTRY_EXPORT);
    // Without this return, address zero would resolve to the module's base and the DOS header
    // would be read as a directory.
    if (entry.VirtualAddress == 0)
        return out;
    const auto* dir = at<IMAGE_EXPORT_DIRECTORY>(module, entry.VirtualAddress);
    out.moduleName = at<char>(module, dir->Name);
    out.ordinalBase = dir->Base;
    out.functionCount = dir->NumberOfFunctions;
    out.nameCount = dir->NumberOfNames;
    const auto* functions = at<uint32_t>(module, dir->AddressOfFunctions);
    const auto* names = at<uint32_t>(module, dir->AddressOfNames);
    const auto* nameOrdinals = at<uint16_t>(module, dir->AddressOfNameOrdinals);
    for (uint32_t i = 0; i < dir->NumberOfNames; ++i) {
        // The table holds unbiased indexes: with base 1, index 4 gives ordinal 5 and the address
        // in functions[4]. An index past the function table keeps its name, with a null address.
        const uint16_t index = nameOrdinals[i];
        out.exports.push_back({at<char>(module, names[i]), dir->Base + index,
                               index < dir->NumberOfFunctions ? at<void>(module, functions[index]) : nullptr});
    }
    return out;
}

std::vector<std::string> readImportedDlls(HMODULE module)
{
    std::vector<std::string> out;
    const IMAGE_DATA_DIRECTORY& entry = directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (entry.VirtualAddress == 0)
        return out;
    // The descriptors carry no count; one with a zero name ends them.
    for (const auto* d = at<IMAGE_IMPORT_DESCRIPTOR>(module, entry.VirtualAddress); d->Name != 0; ++d)
        out.emplace_back(at<char>(module, d->Name));
    return out;
}

std::vector<std::string> readDelayImportedDlls(HMODULE module)
{
    std::vector<std::string> out;
    const IMAGE_DATA_DIRECTORY& entry = directory(module, IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT);
    if (entry.VirtualAddress == 0)
        return out;
    for (const auto* d = at<IMAGE_DELAYLOAD_DESCRIPTOR>(module, entry.VirtualAddress); d->DllNameRVA != 0; ++d)
        out.emplace_back(at<char>(module, d->DllNameRVA));
    return out;
}
}   // namespace orvantelle
