#include "capture_collected_bytes.h"

#include "capture/writing/png_file.h"

namespace orvantelle {

std::vector<uint8_t> collectBytes(const std::function<bool(const ByteSink&)>& write)
{
    std::vector<uint8_t> bytes;
    const bool whole = write([&](std::span<const uint8_t> piece) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return true;
    });
    // Pieces that arrived before a failure are dropped, so half a file cannot pass for a whole
    // one.
    if (!whole)
        bytes.clear();
    return bytes;
}

std::vector<uint8_t> fitsFileBytes(const FitsHeader& header, std::span<const uint16_t> samples, int32_t width,
                                   int32_t height)
{
    return collectBytes([&](const ByteSink& sink) { return writeFitsImage(header, samples, width, height, sink); });
}

std::vector<uint8_t> grayPngBytes(std::span<const uint8_t> gray, int32_t width, int32_t height)
{
    // The signs are tested first, as a negative width would turn huge in the cast; the cast makes
    // the product size_t, beyond the int32_t range.
    if (width <= 0 || height <= 0 || gray.size() != static_cast<std::size_t>(width) * height)
        return {};
    const auto row = [&](int32_t r, std::span<uint8_t> out) {
        const auto first = gray.begin() + static_cast<std::ptrdiff_t>(r) * width;
        std::copy(first, first + width, out.begin());
    };
    return collectBytes([&](const ByteSink& sink) { return writeGrayPng(width, height, row, sink); });
}

CollectedFrame collectFrameFiles(const FrameJob& job)
{
    const FrameSources sources = frameSources(job);
    CollectedFrame frame;
    frame.statistics = sources.statistics;
    for (const FrameFileSource& source : sources.files)
        frame.files.push_back({source.path, collectBytes(source.write)});
    return frame;
}

std::vector<uint8_t> stretchedGray(std::span<const uint16_t> samples, const Stretch& stretch)
{
    const std::vector<uint8_t> table = grayTable(stretch);
    std::vector<uint8_t> gray;
    gray.reserve(samples.size());
    for (uint16_t s : samples)
        gray.push_back(table[s]);
    return gray;
}
}   // namespace orvantelle
