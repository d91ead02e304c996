// The readout copy's kernels alone against memcpy of the same bytes, in one process.
//
// The kernels are called directly, through the pure library that the DLL links: no poll and
// no wait lies in a timed span. The frame lies in a buffer of its own, as the readout buffer
// does; the host's image is one block of rows, two bytes off a cache line, as a host's rows
// may be. memcpy copies the frame's bytes from that buffer into that block. Runs of the four
// kinds (memcpy, each kernel, and copySwapped, which chooses as the DLL does) alternate, so
// that a drift of the machine touches all alike; each is timed on its own.
//
// Every timed run starts from the caches as a readout finds them, whatever the run before it
// left: the host has read its rows (once, at some time before), then the driver has written
// the frame. Without that, a run after a streaming one would find the host's rows evicted,
// and one after a cached one would find them in the cache.
//
// Then the threshold: both kernels on frames from 0.26 to 16.8 Mpx, the sizes around the
// processor's caches, alone and followed by the host's first pass over its rows (which finds
// them in the cache after the SSE2 kernel, in memory after streaming), so that the size from
// which streaming pays shows on the machine at hand.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "driver_link/readout_copy.h"

namespace orvantelle {

namespace {

struct Size {
    int32_t w, h;
    int runs;
};
constexpr Size kSizes[] = {{768, 512, 201}, {4096, 4096, 11}, {9576, 6388, 11}};
constexpr Size kSweep[] = {{512, 512, 51},   {724, 724, 51},   {1024, 1024, 31}, {1448, 1448, 31}, {2048, 1448, 21},
                           {2048, 2048, 21}, {2560, 2048, 21}, {2896, 2048, 21}, {3072, 2048, 21}, {3584, 2048, 15},
                           {2896, 2896, 15}, {4096, 2896, 15}, {4096, 4096, 11}};

uint16_t swapped(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }

using bench::Spread;

// Committed and touched at once, so that no page fault lands in a timing.
uint16_t* touchedBlock(size_t bytes)
{
    auto* block = static_cast<uint16_t*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (block != nullptr)
        std::memset(block, 1, bytes);
    return block;
}

class Bench {
public:
    bool ready() const { return frame_ != nullptr && imageBlock_ != nullptr; }

    Bench()
    {
        size_t most = 0;
        for (const Size& s : kSizes)
            most = std::max(most, cells(s));
        frame_ = touchedBlock(most * sizeof(uint16_t));
        imageBlock_ = touchedBlock(most * sizeof(uint16_t) + 64);
        if (!ready())
            return;
        image_ = reinterpret_cast<uint16_t*>(reinterpret_cast<char*>(imageBlock_) + 2);
    }

    // The host reads its rows, one cell a cache line; then the driver writes the frame.
    void prepare(const Size& s, int run)
    {
        hostReads(s);
        for (size_t i = 0; i < cells(s); ++i)
            frame_[i] = swapped(static_cast<uint16_t>((i * 2654435761u >> 16) + static_cast<unsigned>(run)));
    }

    // The spread (ms) of each kind over s.runs runs, in the order of `kinds`.
    std::vector<Spread> time(const Size& s, const std::vector<std::function<void()>>& kinds)
    {
        std::vector<std::vector<double>> ms(kinds.size());
        prepare(s, 0);
        for (const auto& kind : kinds)
            kind();   // once untimed: the first pass over a block costs what no readout pays twice
        for (int run = 0; run < s.runs; ++run) {
            for (size_t k = 0; k < kinds.size(); ++k) {
                const size_t which = (k + static_cast<size_t>(run)) % kinds.size();
                prepare(s, run);
                const double t0 = bench::nowMs();
                kinds[which]();
                ms[which].push_back(bench::nowMs() - t0);
            }
        }
        std::vector<Spread> spreads;
        for (const auto& v : ms)
            spreads.push_back(bench::spread(v));
        return spreads;
    }

    std::function<void()> kernel(const Size& s, CopyKernel k)
    {
        return [this, s, k] { copySwappedWith(k, frame_, s.w, rows(s), s.w, s.h); };
    }
    std::function<void()> chosen(const Size& s)
    {
        return [this, s] { copySwapped(frame_, s.w, rows(s), s.w, s.h); };
    }
    // A kind, then the host's first pass over its rows (one cell a cache line): what the
    // cache holds of the rows after the copy shows here.
    std::function<void()> thenHostReads(const Size& s, std::function<void()> kind)
    {
        return [this, s, kind] {
            kind();
            hostReads(s);
        };
    }
    std::function<void()> copy(const Size& s)
    {
        return [this, s] { std::memcpy(image_, frame_, cells(s) * sizeof(uint16_t)); };
    }

    // The figures mean nothing unless the copy is right: every cell, after a fresh frame.
    bool copiesRight(const Size& s, const std::function<void()>& kind)
    {
        prepare(s, 7);
        std::memset(image_, 0, cells(s) * sizeof(uint16_t));
        kind();
        for (size_t i = 0; i < cells(s); ++i)
            if (image_[i] != swapped(frame_[i]))
                return false;
        return true;
    }

    static size_t cells(const Size& s) { return static_cast<size_t>(s.w) * static_cast<size_t>(s.h); }

private:
    void hostReads(const Size& s)
    {
        uint32_t sum = 0;
        for (size_t i = 0; i < cells(s); i += 32)
            sum += image_[i];
        sink_ = sum;
    }

    uint16_t* const* rows(const Size& s)
    {
        if (rowsFor_.w != s.w || rowsFor_.h != s.h) {
            rows_.clear();
            for (int32_t r = 0; r < s.h; ++r)
                rows_.push_back(image_ + static_cast<size_t>(r) * static_cast<size_t>(s.w));
            rowsFor_ = s;
        }
        return rows_.data();
    }

    uint16_t* frame_ = nullptr;
    uint16_t* imageBlock_ = nullptr;
    uint16_t* image_ = nullptr;
    volatile uint32_t sink_ = 0;
    std::vector<uint16_t*> rows_;
    Size rowsFor_{0, 0, 0};
};

std::string spreadText(const Spread& s) { return bench::format("%7.3f / %7.3f / %7.3f ms", s.min, s.median, s.max); }

const char* kernelName(CopyKernel k) { return k == CopyKernel::Sse2 ? "SSE2" : "AVX2 streaming"; }

}   // namespace

}   // namespace orvantelle
using namespace orvantelle;

int main()
{
    Bench bench;
    if (!bench.ready()) {
        std::fprintf(stderr, "no memory for the frames\n");
        return 1;
    }
    bench::figure(
        "readout copy",
        std::string("AVX2 usable: ") + (avx2Usable() ? "yes" : "no")
            + bench::format(", streaming from %.0f cells (%.2f Mpx)", kStreamingCopyCells, kStreamingCopyCells / 1e6));
    for (const Size& s : kSizes) {
        const CopyKernel pick = chooseCopyKernel(Bench::cells(s), avx2Usable());
        const std::vector<std::function<void()>> kinds = {bench.copy(s), bench.kernel(s, CopyKernel::Sse2),
                                                          bench.kernel(s, CopyKernel::Avx2Streaming), bench.chosen(s)};
        for (size_t k = 1; k < kinds.size(); ++k)
            if (!bench.copiesRight(s, kinds[k])) {
                std::fprintf(stderr, "the %d x %d frame arrived wrong\n", s.w, s.h);
                return 1;
            }
        const std::vector<Spread> t = bench.time(s, kinds);
        bench::figure("readout copy",
                      bench::format("%.0f x %.0f (%.1f Mpx, %.1f MiB each way), min / median / max of %.0f runs", s.w,
                                    s.h, Bench::cells(s) / 1e6, Bench::cells(s) * 2 / 1048576.0, s.runs));
        const char* names[] = {"memcpy", "SSE2", "AVX2 streaming", "copySwapped"};
        for (size_t k = 0; k < t.size(); ++k) {
            std::string line = std::string("  ") + names[k];
            line.resize(17, ' ');
            line += spreadText(t[k]);
            if (k > 0)
                line += bench::format("  %.2f x memcpy", t[k].median / t[0].median);
            if (k == 3)
                line += std::string(" (") + kernelName(pick) + ")";
            bench::figure("readout copy", line);
        }
    }
    for (const Size& s : kSweep) {
        const auto sse2 = bench.kernel(s, CopyKernel::Sse2);
        const auto streaming = bench.kernel(s, CopyKernel::Avx2Streaming);
        const std::vector<Spread> t =
            bench.time(s, {sse2, streaming, bench.thenHostReads(s, sse2), bench.thenHostReads(s, streaming)});
        bench::figure(
            "readout copy threshold",
            bench::format("%5.0f x %4.0f (%5.2f Mpx), medians of %2.0f: SSE2 %6.3f ms, streaming %6.3f ms (%.2f);"
                          " then the host reads: %6.3f ms, %6.3f ms (%.2f)",
                          s.w, s.h, Bench::cells(s) / 1e6, s.runs, t[0].median, t[1].median, t[1].median / t[0].median,
                          t[2].median, t[3].median, t[3].median / t[2].median));
    }
    return 0;
}
