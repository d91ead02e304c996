#pragma once
// The files of one frame, encoded from what the session hands over once the frame is read
// out. A job holds all it needs, so that writing it is one step that can run anywhere.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/analysis/star_figures.h"
#include "capture/writing/byte_sink.h"
#include "capture/writing/fits_writer.h"
#include "capture/writing/preview_stretch.h"

namespace orvantelle {

struct FrameWriteResult;

struct FrameJob {
    std::string folder;            // the output folder as the user gave it
    std::string name;              // the file name without extension
    std::vector<uint16_t> cells;   // row 1 first, width x height
    int32_t width = 0, height = 0;
    FitsHeader header;
    bool overwrite = false;                     // replace files that exist
    std::optional<std::string> hostClockJson;   // with --dump-raw: also NAME.raw and NAME.host.json
    // A light frame: its stars counted and measured, in the header (STARCNT, HFR) and the result.
    bool measureStars = false;
    int32_t saturation = 0;   // the camera's level; 0: the samples' full range
    // Once every file is in place, on the writer's thread (--after-frame): what went wrong,
    // empty when nothing did; `interrupted` set when an interrupt ended it.
    std::function<std::string(const FrameWriteResult& written, bool& interrupted)> afterFrame;
};

struct FrameWriteResult {
    std::vector<std::string> written;   // the paths now in place, FITS first
    SampleStatistics statistics;
    std::string error;   // empty when every file is in place; names the file and why
    bool afterFrameRan = false;
    std::string afterFrameProblem;   // empty when the command after the frame went well
    bool afterFrameInterrupted = false;   // an interrupt ended it: no failure of the command's
    std::optional<int32_t> starCount;     // a light frame's; none for the others
    std::optional<double> hfr;            // the stars' median half-flux radius, binned pixels
};

// One file of a frame: where it goes, and its bytes made a piece at a time into a sink (false
// when the frame cannot be encoded or the sink refused a piece).
struct FrameFileSource {
    std::string path;
    std::function<bool(const ByteSink&)> write;
};

struct FrameSources {
    std::vector<FrameFileSource> files;   // the FITS image first: it is the frame, the rest follows it
    SampleStatistics statistics;
    std::optional<StarFigures> stars;   // with measureStars
};

// The header cards of a light frame's star figures: STARCNT, and HFR when a star was measured.
void addStarCards(FitsHeader& header, const StarFigures& stars);

// The files of the job, which must outlive them. Each reads the job's cells as it goes: beside
// the frame itself only a piece of a file is ever held.
FrameSources frameSources(const FrameJob& job);

// The extensions of a frame's files, FITS first.
std::vector<std::string_view> frameFileExtensions(bool dumpRaw);

// A rough upper bound of the bytes of one frame's files, for the warning about disk space.
uint64_t frameFileBytes(int32_t width, int32_t height, bool dumpRaw);

// The least one frame's FITS image takes (a block of header and the data's blocks): a folder
// with less room cannot keep a frame, whatever its preview.
uint64_t frameFileMinimumBytes(int32_t width, int32_t height);

// "folder\file", without a second separator when the folder ends in one.
std::string pathInFolder(std::string_view folder, std::string_view fileName);

// A folder as Windows names it: its root ("D:\", "\\server\share\", "D:" for the drive's
// current folder; empty for a relative path) and the folders below it, each named with all of
// its parents, outermost first: "D:\night\m42" gives "D:\" and "D:\night", "D:\night\m42".
// Both separators count, and an empty or "." step adds nothing.
struct FolderChain {
    std::string root;
    std::string drive;   // "D:" when the root names a drive letter; empty otherwise
    std::vector<std::string> folders;
};
FolderChain folderChain(std::string_view folder);
}   // namespace orvantelle
