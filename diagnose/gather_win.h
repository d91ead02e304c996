#pragma once
// What the tool looks at on this computer, gathered into the plain findings: the Windows edge of
// the tool, which only reads (the one write is a probe file in the imaging program's folder,
// opened to be deleted on its close, to learn whether the folder takes a file).
#include <optional>
#include <string>

#include "diagnose/diagnose_options.h"
#include "diagnose/findings.h"
#include "diagnose/report_texts.h"

namespace orvantelle::diagnose {

// A wide text in the ANSI code page, as the report's texts are; and back.
std::string ansiText(std::wstring_view text);
std::wstring wideText(std::string_view text);

WindowsFacts windowsFacts();
Language userLanguage();

// A file's size, digest, version resource and headers; `found` false when no file is there.
FileFacts fileFacts(const std::wstring& path);

MirrorFacts mirrorFacts();

// Everything but the connection and the archive. `ask` is called for the imaging program's
// folder when neither the options nor an installed plug-in give it; it returns an empty text
// when there is nobody to ask.
struct Gathered {
    Findings findings;
    std::wstring pluginPath;   // empty when none was found
    std::wstring hostFolder;   // empty when unknown
};
Gathered gatherFindings(const DiagnoseOptions& options, std::wstring (*ask)(Language), Language language);

// The folder's trace file, as the report shows it and the archive takes it.
TraceFileFacts traceFileFacts(const std::wstring& path, TraceFileFacts::Where where);

// "2027-01-04 12:00:01", local time of now.
std::string localTimeNow();
}   // namespace orvantelle::diagnose
