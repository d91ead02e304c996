#pragma once
// The capture host's writers stream their files into a sink; the tests read them whole.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "capture/writing/byte_sink.h"
#include "capture/writing/fits_writer.h"
#include "capture/writing/frame_files.h"
#include "capture/writing/preview_stretch.h"

namespace orvantelle {

// Every piece `write` puts into its sink, in order; empty when it returns false.
std::vector<uint8_t> collectBytes(const std::function<bool(const ByteSink&)>& write);

// writeFitsImage, whole.
std::vector<uint8_t> fitsFileBytes(const FitsHeader& header, std::span<const uint16_t> samples, int32_t width,
                                   int32_t height);

// writeGrayPng of an image held whole, row 1 at the top; empty when the size does not match
// the values (the rows would be read past them).
std::vector<uint8_t> grayPngBytes(std::span<const uint8_t> gray, int32_t width, int32_t height);

// The files of frameSources, whole, in their order; a file's bytes are empty when it could not
// be written.
struct CollectedFile {
    std::string path;
    std::vector<uint8_t> bytes;
};
struct CollectedFrame {
    std::vector<CollectedFile> files;
    SampleStatistics statistics;
};
CollectedFrame collectFrameFiles(const FrameJob& job);

// The gray of each sample through grayTable, as the preview shows it.
std::vector<uint8_t> stretchedGray(std::span<const uint16_t> samples, const Stretch& stretch);
}   // namespace orvantelle
