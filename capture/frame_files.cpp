/*
 * Encodes a finished frame in memory: it measures the cells, then builds the FITS image, a
 * stretched PNG preview and, when host clock JSON is present, the raw cells with that JSON.
 * Nothing is written to disk here; the caller gets paths and bytes.
 */
#include "frame_files.h"

#include <cstring>

#include "png_file.h"

std::vector<std::string_view> frameFileExtensions(bool dumpRaw)
{
    // Keep this list and its order in step with what encodeFrame pushes.
    if (dumpRaw)
        return {".fits", ".png", ".raw", ".host.json"};
    return {".fits", ".png"};
}

std::string pathInFolder(std::string_view folder, std::string_view fileName)
{
    std::string path(folder);
    // An empty folder gets no separator, which would otherwise point at the drive's root.
    if (!path.empty() && path.back() != '\\' && path.back() != '/')
        path += '\\';
    return path + std::string(fileName);
}

EncodedFrame encodeFrame(const FrameJob& job)
{
    EncodedFrame frame;
    frame.statistics = sampleStatistics(job.cells);
    const std::string base = pathInFolder(job.folder, job.name);
    frame.files.push_back({base + ".fits", encodeFitsImage(job.header, job.cells, job.width, job.height)});
    const std::vector<uint8_t> gray = stretchToGray(job.cells, automaticStretch(job.cells));
    frame.files.push_back({base + ".png", encodeGrayPng(gray, job.width, job.height)});
    if (job.hostClockJson) {
        // x86 keeps the cells little-endian: the bytes go out as they lie in memory.
        std::vector<uint8_t> raw(job.cells.size() * sizeof(uint16_t));
        // An empty vector may return a null data pointer, which memcpy must not be given.
        if (!raw.empty())
            std::memcpy(raw.data(), job.cells.data(), raw.size());
        frame.files.push_back({base + ".raw", std::move(raw)});
        frame.files.push_back({base + ".host.json", {job.hostClockJson->begin(), job.hostClockJson->end()}});
    }
    return frame;
}
