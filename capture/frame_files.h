#pragma once
// The files of one frame, encoded from what the session hands over once the frame is read
// out. A job holds all it needs, so that writing it is one step that can run anywhere.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fits_writer.h"
#include "preview_stretch.h"

struct FrameJob {
    std::string folder;                         // the output folder as the user gave it
    std::string name;                           // the file name without extension
    std::vector<uint16_t> cells;                // row 1 first, width x height
    int32_t width = 0, height = 0;
    FitsHeader header;
    bool overwrite = false;                     // replace files that exist
    std::optional<std::string> hostClockJson;   // with --dump-raw: also NAME.raw and NAME.host.json
};

struct FrameFile {
    std::string path;
    std::vector<uint8_t> bytes;
};

struct EncodedFrame {
    std::vector<FrameFile> files;   // the FITS image first: it is the frame, the rest follows it
    SampleStatistics statistics;
};

EncodedFrame encodeFrame(const FrameJob& job);

// The extensions of a frame's files, FITS first.
std::vector<std::string_view> frameFileExtensions(bool dumpRaw);

// "folder\file", without a second separator when the folder ends in one.
std::string pathInFolder(std::string_view folder, std::string_view fileName);
