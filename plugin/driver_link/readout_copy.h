#pragma once
// The byte-exchanging copy of a frame into the host's rows, and its two kernels
// (readout_copy.cpp). No Windows header.
#include <cstddef>
#include <cstdint>

namespace orvantelle {

// Cells 0 .. count-1 of `to` := samples 0 .. count-1 of `from` with their two bytes exchanged.
// The SSE2 kernel: unaligned 16-byte loads and stores through the cache.
void swapSamples(const uint16_t* from, uint16_t* to, size_t count);

// The two ways of copying a frame into the host's rows; both write the same cells.
enum class CopyKernel {
    Sse2,            // swapSamples, row after row: the rows stay in the cache for the host
    Avx2Streaming,   // 32-byte loads and stores that bypass the cache, each row's destination
                     // aligned to a cache line by a head that goes through the SSE2 kernel
};

// The processor has AVX2 and the system saves the YMM registers on a task switch. Asked once,
// when the library loads.
bool avx2Usable();

// Frames of this many cells or more are streamed where AVX2 is usable. Below it the SSE2
// kernel leaves the host's rows in the cache, where the host reads them next; from about here
// the frame and the rows together (4 bytes a cell) fill three quarters of a 32 MiB cache, and
// the streamed copy gains more than the host then loses in reading its rows back from memory
// (measured with bench/readout_copy_bench.cpp, whose last figures show it again).
inline constexpr size_t kStreamingCopyCells = size_t{6} << 20;

CopyKernel chooseCopyKernel(size_t cells, bool avx2);

// Cell c of row r (both from 0, c < w, r < h) := sample r * rowLength + c, bytes exchanged.
// Rows whose address is null are skipped. Nothing is written when w or h is 0 or less. The
// kernel is the one chooseCopyKernel gives for w * h cells on this processor.
void copySwapped(const uint16_t* samples, int32_t rowLength, uint16_t* const* rows, int32_t w, int32_t h);

// The same with the kernel given; Avx2Streaming where AVX2 is not usable copies with Sse2.
void copySwappedWith(CopyKernel kernel, const uint16_t* samples, int32_t rowLength, uint16_t* const* rows, int32_t w,
                     int32_t h);
}   // namespace orvantelle
