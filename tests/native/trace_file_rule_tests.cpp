// When the trace log's name leads to another file: then it is neither emptied nor written.
#include <gtest/gtest.h>

#include "trace/trace_file_rule.h"

namespace orvantelle {

// A link mark or a second hard link is enough for true, even when the path is the log's own.
// Otherwise the path must be the folder plus the log's name, compared without regard to case. A
// path or folder that could not be had comes as an empty string and counts as not elsewhere.
TEST(TraceFileRule, ALinkOrAFileReachedElsewhereIsNotTheLog)
{
    struct Case {
        const char* name;
        // In order: link mark, number of hard links, resolved path, expected folder.
        TraceFileFacts facts;
        bool elsewhere;
    };
    const wchar_t* folder = L"\\\\?\\C:\\Images";
    // C:\ImagesX and Images\sub both begin with the folder's text, so a bare prefix comparison
    // would wrongly take them for the log's folder.
    const Case cases[] = {
        {"the log itself", {false, 1, L"\\\\?\\C:\\Images\\SpyOrvantelle.log", folder}, false},
        {"its name in another case", {false, 1, L"\\\\?\\c:\\images\\spyorvantelle.LOG", folder}, false},
        {"a folder given with its separator",
         {false, 1, L"\\\\?\\C:\\Images\\SpyOrvantelle.log", L"\\\\?\\C:\\Images\\"},
         false},
        {"where it is cannot be had", {false, 1, L"", folder}, false},
        {"where the folder is cannot be had", {false, 1, L"\\\\?\\D:\\Other\\target.txt", L""}, false},
        {"a symbolic link or junction", {true, 1, L"\\\\?\\C:\\Images\\SpyOrvantelle.log", folder}, true},
        {"a hard link", {false, 2, L"\\\\?\\C:\\Images\\SpyOrvantelle.log", folder}, true},
        {"a link resolved unmarked, to another name", {false, 1, L"\\\\?\\C:\\Images\\target.txt", folder}, true},
        {"to the same name in another folder", {false, 1, L"\\\\?\\D:\\Keep\\SpyOrvantelle.log", folder}, true},
        {"to a folder whose name begins as this one's",
         {false, 1, L"\\\\?\\C:\\ImagesX\\SpyOrvantelle.log", folder},
         true},
        {"in a folder below", {false, 1, L"\\\\?\\C:\\Images\\sub\\SpyOrvantelle.log", folder}, true},
        {"a longer name", {false, 1, L"\\\\?\\C:\\Images\\SpyOrvantelle.log.txt", folder}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(traceFileLeadsElsewhere(c.facts), c.elsewhere) << c.name;
}
}   // namespace orvantelle
