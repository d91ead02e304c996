// The plug-in's PE image as the loader mapped it: the export directory a host resolves names and
// ordinals from, and the DLLs the image needs beside it.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "interface/plugin_library.h"
#include "pe_image.h"

namespace orvantelle {

namespace {
// Holds the DLL mapped for the length of a test. The addresses read from the image point into that
// mapping, so nothing taken from it may be used after the destructor has run. A failed load leaves
// module null, which each test asserts on before it reads the image.
struct Loaded {
    Loaded() : module(LoadLibraryA(PLUGIN_DLL_PATH)) {}
    ~Loaded()
    {
        if (module != nullptr)
            FreeLibrary(module);
    }
    HMODULE module;
};

// Import tables spell DLL names in either case, such as KERNEL32.dll, so names are folded before
// they are compared. The lambda takes unsigned char because tolower is undefined for negative
// values.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

const std::map<std::string, uint32_t>& wantedOrdinals()
{
    static const std::map<std::string, uint32_t> table = [] {
        std::map<std::string, uint32_t> t;
// Only the ordinal and the name are used. #name turns the listed identifier into the key, so it
// carries no leading underscore and no @n suffix.
#define ORVANTELLE_ORDINAL(ordinal, name, result, args) t[#name] = ordinal;
        ORVANTELLE_EXPORTS(ORVANTELLE_ORDINAL)
#undef ORVANTELLE_ORDINAL
        return t;
    }();
    return table;
}
}

TEST(ExportTable, NamesModuleOrdinalsAndAddressesAreTheHostsTable)
{
    Loaded lib;
    ASSERT_NE(lib.module, nullptr) << "cannot load " << PLUGIN_DLL_PATH;
    EXPECT_EQ(readMachine(lib.module), IMAGE_FILE_MACHINE_I386);

    const PeExportDirectory dir = readExportDirectory(lib.module);
    EXPECT_EQ(dir.moduleName, "PluginOrvantelle.dll");
    EXPECT_EQ(dir.ordinalBase, 1u);
    // With a base of 1, 48 entries put the highest ordinal at 48.
    EXPECT_EQ(dir.functionCount, 48u) << "ordinals 1 to 48 and no other";
    EXPECT_EQ(dir.nameCount, 48u) << "every export also by name";

    std::map<std::string, uint32_t> found;
    for (const PeExport& e : dir.exports) {
        found[e.name] = e.ordinal;
        const auto it = wantedOrdinals().find(e.name);
        // A name such as _PluginOpen or PluginOpen@0 ends here. The continue is needed because
        // there is no table entry whose ordinal could be read.
        if (it == wantedOrdinals().end()) {
            ADD_FAILURE() << "unexpected export name \"" << e.name << "\" (a decoration or an extra)";
            continue;
        }
        EXPECT_EQ(e.ordinal, it->second) << e.name;
        // MAKEINTRESOURCEA passes the ordinal in the pointer's low word, which is how
        // GetProcAddress tells it from a name. The wanted ordinal is used, not the one found, so
        // two swapped exports fail here too.
        const void* byOrdinal = reinterpret_cast<const void*>(
            GetProcAddress(lib.module, MAKEINTRESOURCEA(it->second)));
        const void* byName = reinterpret_cast<const void*>(GetProcAddress(lib.module, e.name.c_str()));
        EXPECT_EQ(byOrdinal, e.address) << e.name << " by ordinal " << it->second;
        EXPECT_EQ(byName, e.address) << e.name << " by name";
        // GetProcAddress returns null on failure, so the two comparisons above would also hold if
        // all three pointers were null.
        EXPECT_NE(e.address, nullptr) << e.name;
    }
    // The loop above judges only names that are present; this pass in the other direction finds
    // those that are absent.
    for (const auto& [name, ordinal] : wantedOrdinals())
        EXPECT_TRUE(found.count(name)) << name << " (ordinal " << ordinal << ") is missing";
}

TEST(ExportTable, TheImageImportsSystemDllsOnly)
{
    Loaded lib;
    ASSERT_NE(lib.module, nullptr) << "cannot load " << PLUGIN_DLL_PATH;
    // What every Windows installation has. The mingw run-time DLLs (libgcc_s_*, libstdc++-6,
    // libwinpthread-1) are not among them: the user drops one file beside the host.
    const std::string allowed[] = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll",
                                   "comctl32.dll", "msvcrt.dll", "ntdll.dll"};
    // rfind from position 0 is a starts-with test: api-ms-win-crt-runtime-l1-1-0.dll passes by its
    // prefix, while the other names must match whole.
    auto isSystem = [&](const std::string& dll) {
        const std::string name = lower(dll);
        return std::find(std::begin(allowed), std::end(allowed), name) != std::end(allowed)
            || name.rfind("api-ms-win-", 0) == 0;
    };
    const std::vector<std::string> imports = readImportedDlls(lib.module);
    // An empty list would pass the loop below without checking anything.
    EXPECT_FALSE(imports.empty()) << "no import directory found";
    EXPECT_TRUE(std::any_of(imports.begin(), imports.end(), [](const std::string& d) { return lower(d) == "kernel32.dll"; }));
    for (const std::string& dll : imports)
        EXPECT_TRUE(isSystem(dll)) << "imports " << dll;
    // Delay-loaded DLLs are resolved at their first use, so a successful LoadLibrary does not show
    // that they are present.
    for (const std::string& dll : readDelayImportedDlls(lib.module))
        EXPECT_TRUE(isSystem(dll)) << "delay-imports " << dll;
}
}   // namespace orvantelle
