// The folders the driver is looked for in, in order, from what Windows gives: never the current
// folder, whatever form it comes in.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "interface/driver_search.h"

namespace orvantelle {

namespace {
using Folders = std::vector<std::wstring>;

// Cuts each wide character down to a char, which keeps the text only for ASCII; the expected texts
// here are all ASCII.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The brackets make the boundaries between folders part of the comparison: {"a", "b"} gives
// "[a][b]" but {"ab"} gives "[ab]", and an empty list gives "", unlike the "[]" of one empty
// folder.
std::string narrow(const Folders& folders)
{
    std::string all;
    for (const std::wstring& f : folders)
        all += "[" + narrow(f) + "]";
    return all;
}

// The empty second and last places, the DLL folder and PATH, add nothing, so the other three open
// every list expected from withPath.
constexpr DriverSearchPlaces kUsual{L"C:\\Imaging", L"", L"C:\\Windows\\system32", L"C:\\Windows", L""};

// Only PATH differs from kUsual, so whatever a case expects after the three usual folders came
// from PATH.
DriverSearchPlaces withPath(const wchar_t* path)
{
    DriverSearchPlaces places = kUsual;
    places.path = path;
    return places;
}
}

TEST(DriverSearch, TheOrderAUserReliesOnWithoutTheCurrentFolder)
{
    struct Case {
        const char* name;
        DriverSearchPlaces places;
        Folders want;
    };
    // Some results need tracing. Splitting inside "F:\c;G:\d" leaves two pieces with one quote
    // each, and both are dropped. "c:\windows\SYSTEM32\" matches the listed "C:\Windows\system32",
    // as neither case nor a closing backslash tells folders apart, and the spelling met first
    // stays. In "E:\;E:" the root keeps its backslash, while "E:" alone is relative.
    const Case cases[] = {
        {"no PATH", kUsual, {L"C:\\Imaging", L"C:\\Windows\\system32", L"C:\\Windows"}},
        {"the host's DLL folder after the program's",
         {L"C:\\Imaging", L"D:\\Plugins", L"C:\\Windows\\system32", L"C:\\Windows", L"E:\\bin"},
         {L"C:\\Imaging", L"D:\\Plugins", L"C:\\Windows\\system32", L"C:\\Windows", L"E:\\bin"}},
        {"PATH's folders last, in their order",
         withPath(L"E:\\b;D:\\a"),
         {L"C:\\Imaging", L"C:\\Windows\\system32", L"C:\\Windows", L"E:\\b", L"D:\\a"}},
        {"relative and empty entries skipped",
         withPath(L".;;bin;..\\x;\\root;C:rel;E:\\b;"),
         {L"C:\\Imaging", L"C:\\Windows\\system32", L"C:\\Windows", L"E:\\b"}},
        {"a share and a forward slash count as absolute",
         withPath(L"\\\\server\\drivers;d:/tools"),
         {L"C:\\Imaging", L"C:\\Windows\\system32", L"C:\\Windows", L"\\\\server\\drivers", L"d:/tools"}},
        // Quotes around a ";" do not hold it: the loader splits at every one.
        {"a quoted entry loses its quotes, a stray quote is no folder",
         withPath(L"\"E:\\a b\";\"F:\\c;G:\\d\""),
         {L"C:\\Imaging", L"C:\\Windows\\system32", L"C:\\Windows", L"E:\\a b"}},
        // The system folders are on PATH on every Windows: listed once, where they come first.
        {"a folder already listed is not listed again",
         withPath(L"c:\\windows\\SYSTEM32\\;C:\\Imaging;E:\\b;E:\\b\\"),
         {L"C:\\Imaging", L"C:\\Windows\\system32", L"C:\\Windows", L"E:\\b"}},
        {"a relative DLL folder is skipped",
         {L"C:\\Imaging", L"plugins", L"C:\\Windows\\system32", L"C:\\Windows", L""},
         {L"C:\\Imaging", L"C:\\Windows\\system32", L"C:\\Windows"}},
        {"a program folder that cannot be had",
         {L"", L"", L"C:\\Windows\\system32", L"C:\\Windows", L"E:\\b"},
         {L"C:\\Windows\\system32", L"C:\\Windows", L"E:\\b"}},
        {"a drive's root", withPath(L"E:\\;E:"), {L"C:\\Imaging", L"C:\\Windows\\system32", L"C:\\Windows", L"E:\\"}},
        {"nothing at all", {L"", L"", L"", L"", L".;;"}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(narrow(driverSearchFolders(c.places)), narrow(c.want)) << c.name;
}

TEST(DriverSearch, AbsoluteFolders)
{
    struct Case {
        const wchar_t* folder;
        bool absolute;
    };
    // A drive letter counts only with a slash right after the colon: "C:" and "C:x" depend on that
    // drive's current folder, and "\x" on the current drive. A share starts with exactly two
    // slashes of either kind, so three are refused.
    const Case cases[] = {
        {L"C:\\x", true}, {L"z:/x", true}, {L"C:\\", true},   {L"\\\\server\\share", true}, {L"//server/share", true},
        {L"C:", false},   {L"C:x", false}, {L"\\x", false},   {L"\\\\\\x", false},          {L".", false},
        {L"..", false},   {L"", false},    {L"1:\\x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isAbsoluteFolder(c.folder), c.absolute) << narrow(c.folder);
}

TEST(DriverSearch, TheDriversPathInAFolder)
{
    // A separator is added only when the folder does not end in one already; a closing "/" counts
    // too and is kept as written.
    EXPECT_EQ(narrow(driverPathIn(L"C:\\Imaging")), "C:\\Imaging\\CCD_Driver.dll");
    EXPECT_EQ(narrow(driverPathIn(L"C:\\")), "C:\\CCD_Driver.dll");
    EXPECT_EQ(narrow(driverPathIn(L"d:/tools/")), "d:/tools/CCD_Driver.dll");
}

// The plug-in loads the first file found and the diagnostics tool names that one: neither may
// look past it, or prefer a later one.
TEST(DriverSearch, TheFirstFolderHoldingTheFileIsTheDriversAndNoLaterOneIsAsked)
{
    const Folders folders = {L"C:\\Imaging", L"C:\\Windows\\system32", L"E:\\b", L"F:\\c"};
    struct Case {
        const char* name;
        std::vector<std::wstring> holding;   // the files that exist
        std::optional<size_t> want;
        size_t asked;   // how many folders were asked
    };
    // `want` is a zero-based index and `asked` a count: with the file in E:\b and F:\c, folders 0
    // and 1 miss and 2 hits, giving 2 and 3. A miss everywhere asks all four.
    const Case cases[] = {
        {"none holds it", {}, std::nullopt, 4},
        {"the first", {L"C:\\Imaging\\CCD_Driver.dll", L"E:\\b\\CCD_Driver.dll"}, 0, 1},
        {"a later one, and none past it", {L"E:\\b\\CCD_Driver.dll", L"F:\\c\\CCD_Driver.dll"}, 2, 3},
        {"the last", {L"F:\\c\\CCD_Driver.dll"}, 3, 4},
    };
    for (const Case& c : cases) {
        size_t asked = 0;
        // Stands in for the file system, matching the whole path exactly, so the search must join
        // folder and file name just as `holding` spells them.
        const std::optional<size_t> found = firstDriverFolder(folders, [&](const std::wstring& path) {
            ++asked;
            return std::find(c.holding.begin(), c.holding.end(), path) != c.holding.end();
        });
        EXPECT_EQ(found, c.want) << c.name;
        EXPECT_EQ(asked, c.asked) << c.name;
    }
    // Even a check that accepts everything finds nothing in an empty list; the result must not be
    // index 0.
    EXPECT_EQ(firstDriverFolder({}, [](const std::wstring&) { return true; }), std::nullopt);
}

TEST(DriverSearch, TheNotFoundLineNamesEachFolderInOrder)
{
    EXPECT_EQ(narrow(driverNotFoundLine({L"C:\\Imaging", L"C:\\Windows", L"E:\\b"})),
              "CCD_Driver.dll not found in: C:\\Imaging; C:\\Windows; E:\\b");
    // With no folders the line has its own ending instead of a colon with nothing after it.
    EXPECT_EQ(narrow(driverNotFoundLine({})), "CCD_Driver.dll not found in any folder");
}
}   // namespace orvantelle
