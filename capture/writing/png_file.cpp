#include "capture/writing/png_file.h"

#include <zlib.h>

#include <array>
#include <limits>

namespace orvantelle {

namespace {

// Measured on the simulator's sky, stretched as a preview (docs/bench.md): the stretch shows
// the noise of the background, which no row filter predicts (each made the file 5 to 8 %
// larger than none), and which a search for repeats does not find (zlib's level 1 took twice
// the time for a file 7 % larger). Run-length matching and Huffman codes of the bytes
// themselves take it to about 70 % of the pixels' size at a fraction of the time; runs still
// shrink the black below the sky and the white of saturated stars.
constexpr int kFilterNone = 0;
constexpr int kLevel = 1;
constexpr int kStrategy = Z_RLE;
constexpr std::size_t kIdatSize = 256 * 1024;   // the compressed bytes held at once

void putBigEndian32(uint8_t* out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

// A chunk: its length, its type, its data, and the CRC of type and data.
bool putChunk(const ByteSink& sink, const char (&type)[5], std::span<const uint8_t> data)
{
    std::array<uint8_t, 8> head{};
    putBigEndian32(head.data(), static_cast<uint32_t>(data.size()));
    for (int i = 0; i < 4; ++i)
        head[4 + i] = static_cast<uint8_t>(type[i]);
    uLong crc = crc32(0, head.data() + 4, 4);
    if (!data.empty())   // zlib takes a null buffer as a request for the initial value
        crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    std::array<uint8_t, 4> tail{};
    putBigEndian32(tail.data(), static_cast<uint32_t>(crc));
    return sink(head) && (data.empty() || sink(data)) && sink(tail);
}

class Deflater {
public:
    Deflater() { ready_ = deflateInit2(&stream_, kLevel, Z_DEFLATED, 15, 8, kStrategy) == Z_OK; }
    ~Deflater()
    {
        if (ready_)
            deflateEnd(&stream_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    bool ready() const { return ready_; }

    // Compresses the bytes (all of them with Z_FINISH), putting each full IDAT chunk, and with
    // Z_FINISH the last one.
    bool put(std::span<const uint8_t> bytes, int flush, const ByteSink& sink)
    {
        stream_.next_in = const_cast<Bytef*>(bytes.data());   // zlib's API predates const
        stream_.avail_in = static_cast<uInt>(bytes.size());
        for (;;) {
            stream_.next_out = out_.data() + used_;
            stream_.avail_out = static_cast<uInt>(out_.size() - used_);
            const int result = deflate(&stream_, flush);
            used_ = out_.size() - stream_.avail_out;
            // A finish that makes no progress with room to write would never end.
            if (result == Z_STREAM_ERROR || (result == Z_BUF_ERROR && flush == Z_FINISH && used_ < out_.size()))
                return false;
            const bool ended = result == Z_STREAM_END;
            if (used_ == out_.size() || (ended && used_ > 0)) {
                if (!putChunk(sink, "IDAT", {out_.data(), used_}))
                    return false;
                used_ = 0;
            }
            if (ended || (flush == Z_NO_FLUSH && stream_.avail_in == 0 && used_ < out_.size()))
                return true;
        }
    }

private:
    z_stream stream_{};
    bool ready_ = false;
    std::vector<uint8_t> out_ = std::vector<uint8_t>(kIdatSize);
    std::size_t used_ = 0;
};

}  // namespace

bool writeGrayPng(int32_t width, int32_t height, const GrayRows& rows, const ByteSink& sink)
{
    // A row and its filter byte go to zlib in one piece, whose size it counts in 32 bits.
    if (width <= 0 || height <= 0 || static_cast<uint64_t>(width) + 1 > std::numeric_limits<uInt>::max())
        return false;
    Deflater deflater;
    if (!deflater.ready())
        return false;
    static constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!sink(kSignature))
        return false;
    std::array<uint8_t, 13> header{};
    putBigEndian32(header.data(), static_cast<uint32_t>(width));
    putBigEndian32(header.data() + 4, static_cast<uint32_t>(height));
    header[8] = 8;   // bits a sample; colour type 0 (gray), deflate, no filter choice, no interlace
    if (!putChunk(sink, "IHDR", header))
        return false;
    std::vector<uint8_t> line(static_cast<std::size_t>(width) + 1);
    line[0] = kFilterNone;
    for (int32_t r = 0; r < height; ++r) {
        rows(r, std::span<uint8_t>(line).subspan(1));
        if (!deflater.put(line, Z_NO_FLUSH, sink))
            return false;
    }
    return deflater.put({}, Z_FINISH, sink) && putChunk(sink, "IEND", {});
}
}   // namespace orvantelle
