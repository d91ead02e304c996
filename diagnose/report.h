#pragma once
// The report as the user reads it on the console and the support desk in the archive: plain
// text, one section per thing looked at, the verdict at the end, lines ended CR LF. No Windows
// header.
#include <string>
#include <vector>

#include "diagnose/findings.h"
#include "diagnose/report_texts.h"
#include "diagnose/verdict.h"

namespace orvantelle::diagnose {

std::string renderReport(const Findings& findings, const std::vector<Trouble>& troubles, Language language);

// The registry mirror's values as the archive keeps them, one value a line.
std::string registryText(const MirrorFacts& mirror);

// The driver's file as its section in the report tells it: path, version resource, size,
// SHA-256, kind and entry.
std::string driverInfoText(const Findings& findings, Language language);

// What the archive holds, in its order: the report, then the files the findings name.
std::vector<ArchiveEntryFacts> archivePlan(const Findings& findings);

// "Windows 10", "Windows 11", "Windows 7", ... from the real version numbers; "Windows" with
// the numbers for one this table does not know.
std::string windowsName(uint32_t major, uint32_t minor, uint32_t build);

// The most lines of a trace that the report shows, from its end.
inline constexpr size_t kTraceLinesShown = 20;
}   // namespace orvantelle::diagnose
