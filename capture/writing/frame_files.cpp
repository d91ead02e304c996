/*
 * Turns one FrameJob into a list of files, each a path and a function that makes its bytes when
 * called with a sink, and works out sizes and paths for them. frameSources measures the samples at
 * once, because the header and the preview's gray table depend on the figures, while encoding
 * waits until a source's write function runs. Those functions hold a reference to the job, so it
 * must stay alive and unchanged until the last of them has run. The size estimates and path
 * helpers use nothing but their arguments.
 */
#include "capture/writing/frame_files.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "capture/writing/png_file.h"

namespace orvantelle {

std::vector<std::string_view> frameFileExtensions(bool dumpRaw)
{
    // The same files in the same order as frameSources makes them; there the dumps hang on
    // hostClockJson being set, so a new file has to be added in both places.
    if (dumpRaw)
        return {".fits", ".png", ".raw", ".host.json"};
    return {".fits", ".png"};
}

uint64_t frameFileBytes(int32_t width, int32_t height, bool dumpRaw)
{
    // A negative side counts as 0, so the conversion cannot turn it into a huge size.
    const uint64_t rows = static_cast<uint64_t>(std::max(height, 0));
    const uint64_t samples = static_cast<uint64_t>(std::max(width, 0)) * rows;
    // The FITS data rounded up to its blocks, and two blocks of header: room for 72 cards.
    const uint64_t fits = (2 * samples / kFitsBlockSize + 3) * kFitsBlockSize;
    // A preview that deflate cannot shrink: a byte a sample and a filter byte a row, the stored
    // blocks' heads, and PNG's own chunks. A small frame's preview is mostly the latter.
    const uint64_t filtered = samples + rows;
    // For 1000 x 1000, filtered is 1,001,000, and the allowance of 977 + 1024 brings the preview
    // to 1,003,001 bytes.
    const uint64_t preview = filtered + filtered / 1024 + 1024;
    // The dumps: the cells as they arrived, and the host's clock marks.
    const uint64_t dumps = dumpRaw ? 2 * samples + 4096 : 0;
    return fits + preview + dumps;
}

uint64_t frameFileMinimumBytes(int32_t width, int32_t height)
{
    const uint64_t samples = static_cast<uint64_t>(std::max(width, 0)) * static_cast<uint64_t>(std::max(height, 0));
    // Adding a block less one byte before dividing rounds up: 100 x 100 has 20,000 bytes of data,
    // so 7 blocks, and with the header's block 23,040 bytes.
    return (1 + (2 * samples + kFitsBlockSize - 1) / kFitsBlockSize) * kFitsBlockSize;
}

std::string pathInFolder(std::string_view folder, std::string_view fileName)
{
    std::string path(folder);
    // An empty folder adds no separator, which leaves the file name relative instead of moving it
    // to the root.
    if (!path.empty() && path.back() != '\\' && path.back() != '/')
        path += '\\';
    return path + std::string(fileName);
}

FolderChain folderChain(std::string_view folder)
{
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    FolderChain chain;
    std::size_t at = 0;
    if (folder.size() >= 2 && separator(folder[0]) && separator(folder[1])) {
        // \\server\share\: both names belong to the root.
        std::size_t end = 2;
        // The first pass steps over the separator behind the server so that the second can read
        // the share; the second stops on its separator, which the loop below skips as an empty
        // name. A lone "\\server" still gets a root, "\\server\".
        for (int names = 0; names < 2 && end < folder.size(); ++names) {
            while (end < folder.size() && !separator(folder[end]))
                ++end;
            if (names == 0 && end < folder.size())
                ++end;
        }
        chain.root = std::string(folder.substr(0, end)) + "\\";
        at = end;
    } else if (folder.size() >= 2 && folder[1] == ':'
               && ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z'))) {
        chain.drive = std::string(folder.substr(0, 2));
        // "D:night" is relative to the drive's current folder, so its root stays "D:" and the name
        // starts at index 2.
        const bool absolute = folder.size() > 2 && separator(folder[2]);
        chain.root = chain.drive + (absolute ? "\\" : "");
        at = absolute ? 3 : 2;
    } else if (!folder.empty() && separator(folder[0])) {
        chain.root = "\\";
        at = 1;
    }
    std::string path = chain.root;
    while (at < folder.size()) {
        std::size_t end = at;
        while (end < folder.size() && !separator(folder[end]))
            ++end;
        const std::string_view name = folder.substr(at, end - at);
        if (!name.empty() && name != ".") {
            // No separator goes in after a bare "D:", since "D:\night" would be another folder
            // than "D:night". A ".." is kept as a step like any other name.
            if (!path.empty() && !separator(path.back()) && path.back() != ':')
                path += '\\';
            path += name;
            chain.folders.push_back(path);
        }
        at = end + 1;
    }
    return chain;
}

void addStarCards(FitsHeader& header, const StarFigures& stars)
{
    header.addInteger("STARCNT", stars.starCount, "stars found in the frame by the capture host");
    // Three decimals are kept: 2.34567 becomes 2346 / 1000 = 2.346.
    if (stars.hfr)
        header.addReal("HFR", std::round(*stars.hfr * 1000.0) / 1000.0, "[pixel] median half-flux radius of the stars");
}

FrameSources frameSources(const FrameJob& job)
{
    FrameSources frame;
    frame.statistics = sampleStatistics(job.cells);
    // The signs are tested before the cast, as a negative side would become a huge unsigned
    // number. A job of 0 x 0 without cells counts as whole.
    const bool whole =
        job.width >= 0 && job.height >= 0 && job.cells.size() == static_cast<std::size_t>(job.width) * job.height;
    const std::string base = pathInFolder(job.folder, job.name);
    if (job.measureStars && whole) {
        frame.stars = measureStars(job.cells, job.width, job.height, job.saturation);
        // The job is const, so the star cards go into a copy of its header. The write function
        // shares ownership of that copy, which therefore outlives this call.
        auto header = std::make_shared<FitsHeader>(job.header);
        addStarCards(*header, *frame.stars);
        frame.files.push_back({base + ".fits", [&job, header](const ByteSink& sink) {
                                   return writeFitsImage(*header, job.cells, job.width, job.height, sink);
                               }});
    } else {
        frame.files.push_back({base + ".fits", [&job](const ByteSink& sink) {
                                   return writeFitsImage(job.header, job.cells, job.width, job.height, sink);
                               }});
    }
    // The table is shared by the source's copies; its 64 KB is all the preview holds beyond a row.
    const auto gray = std::make_shared<const std::vector<uint8_t>>(grayTable(automaticStretch(frame.statistics)));
    frame.files.push_back({base + ".png", [&job, gray, whole](const ByteSink& sink) {
                               const auto row = [&](int32_t r, std::span<uint8_t> out) {
                                   // Nothing here checks the index; the test of `whole` before
                                   // writeGrayPng keeps the rows inside the cells.
                                   const uint16_t* cells = job.cells.data() + static_cast<std::size_t>(r) * job.width;
                                   for (std::size_t c = 0; c < out.size(); ++c)
                                       out[c] = (*gray)[cells[c]];
                               };
                               return whole && writeGrayPng(job.width, job.height, row, sink);
                           }});
    if (job.hostClockJson) {
        // x86 keeps the cells little-endian: the bytes go out as they lie in memory.
        frame.files.push_back(
            {base + ".raw", [&job, whole](const ByteSink& sink) {
                 const auto* bytes = reinterpret_cast<const uint8_t*>(job.cells.data());
                 // Without cells the write fails and the sink is not called.
                 return whole && !job.cells.empty() && sink({bytes, job.cells.size() * sizeof(uint16_t)});
             }});
        frame.files.push_back({base + ".host.json", [&job](const ByteSink& sink) {
                                   const auto* bytes = reinterpret_cast<const uint8_t*>(job.hostClockJson->data());
                                   return sink({bytes, job.hostClockJson->size()});
                               }});
    }
    return frame;
}
}   // namespace orvantelle
