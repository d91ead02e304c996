/*
 * Copies a rectangle of the screen into memory and encodes such a picture as a PNG without an
 * image library. captureScreen lets GDI draw the screen into a bitmap whose memory can be read
 * directly, then keeps its own copy of the pixels in a ScreenPicture. writePng turns those pixels
 * into rows, wraps them in a zlib stream and chunks, and writes the finished bytes in one call.
 * Colours are 0x00RRGGBB throughout, so a pixel read with at can be compared directly with
 * systemColour.
 */
#include "png_capture.h"

#include <fstream>

namespace orvantelle {

namespace {
void releaseScreenDc(HDC dc) { ReleaseDC(nullptr, dc); }

// Bitwise CRC-32 as PNG chunks need it. The inversions on entry and exit cancel between calls, so
// passing an earlier result as crc continues that checksum.
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0)
{
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // The bracket is all ones when the low bit is set (0 - 1 wraps to 0xFFFFFFFF) and zero
        // otherwise, so the polynomial is applied only when a 1 is shifted out.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void putBigEndian(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

void putChunk(std::vector<uint8_t>& file, const char* type, const std::vector<uint8_t>& data)
{
    // The length counts the data alone, while the CRC covers type and data together; hence the
    // joined buffer.
    putBigEndian(file, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    file.insert(file.end(), typed.begin(), typed.end());
    putBigEndian(file, crc32(typed.data(), typed.size()));
}

// A zlib stream of stored (uncompressed) blocks: plain to write, valid for every reader.
std::vector<uint8_t> zlibStored(const std::vector<uint8_t>& raw)
{
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t pos = 0;
    // The body runs at least once, so empty input still gets its final block. 100000 bytes become
    // a block of 65535 with flag 0 and one of 34465 with flag 1.
    do {
        const size_t n = std::min<size_t>(raw.size() - pos, 65535);
        z.push_back(pos + n == raw.size() ? 1 : 0);
        // Block lengths are little-endian, unlike the other numbers in the file, and are followed
        // by their complement: 65535 gives FF FF 00 00.
        z.push_back(static_cast<uint8_t>(n));
        z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n));
        z.push_back(static_cast<uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<ptrdiff_t>(pos), raw.begin() + static_cast<ptrdiff_t>(pos + n));
        pos += n;
    } while (pos < raw.size());
    // Adler-32 of the uncompressed bytes, which closes the stream in big-endian order. Reducing at
    // each step keeps both sums below 65521, so b fits the upper half.
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    putBigEndian(z, (b << 16) | a);
    return z;
}
}

uint32_t ScreenPicture::at(POINT screen) const
{
    // With area.left at 100, screen x 103 is column 3. The right and bottom edges are already
    // outside, as in a RECT.
    const int x = screen.x - area.left;
    const int y = screen.y - area.top;
    if (x < 0 || y < 0 || x >= width || y >= height)
        return 0xFFFFFFFFu;
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
}

ScreenPicture captureScreen(const RECT& area)
{
    ScreenPicture p;
    p.area = area;
    p.width = area.right - area.left;
    p.height = area.bottom - area.top;
    // An empty or inverted rectangle gives a picture without pixels, which writePng refuses.
    if (p.width <= 0 || p.height <= 0)
        return p;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = p.width;
    info.bmiHeader.biHeight = -p.height;   // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, p.width, p.height, screen, area.left, area.top, SRCCOPY);
        // GDI may still hold the copy in its batch; the bitmap's memory may be read only after the
        // flush.
        GdiFlush();
        const auto* src = static_cast<const uint32_t*>(bits);
        p.pixels.assign(src, src + static_cast<size_t>(p.width) * static_cast<size_t>(p.height));
        // The top byte of a 32-bit BI_RGB pixel carries no colour. Cleared, it cannot spoil a
        // comparison or produce the 0xFFFFFFFF that at returns for outside points.
        for (uint32_t& c : p.pixels)
            c &= 0x00FFFFFFu;
        // The bitmap must leave the DC before it is deleted, and its memory goes with it, so the
        // pixels are copied first.
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    releaseScreenDc(screen);
    return p;
}

bool writePng(const ScreenPicture& picture, const std::string& path)
{
    if (picture.pixels.empty())
        return false;
    std::vector<uint8_t> raw;
    // Each row takes one filter byte and three bytes per pixel: 2 x 2 pixels need 14 bytes.
    raw.reserve(static_cast<size_t>(picture.height) * (1 + 3 * static_cast<size_t>(picture.width)));
    for (int y = 0; y < picture.height; ++y) {
        raw.push_back(0);   // no filter
        for (int x = 0; x < picture.width; ++x) {
            const uint32_t c = picture.pixels[static_cast<size_t>(y) * static_cast<size_t>(picture.width) + static_cast<size_t>(x)];
            raw.push_back(static_cast<uint8_t>(c >> 16));
            raw.push_back(static_cast<uint8_t>(c >> 8));
            raw.push_back(static_cast<uint8_t>(c));
        }
    }
    std::vector<uint8_t> header;
    putBigEndian(header, static_cast<uint32_t>(picture.width));
    putBigEndian(header, static_cast<uint32_t>(picture.height));
    header.insert(header.end(), {8, 2, 0, 0, 0});   // 8 bits, RGB, deflate, no filter, no interlace
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    putChunk(file, "IHDR", header);
    putChunk(file, "IDAT", zlibStored(raw));
    putChunk(file, "IEND", {});
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return out.good();
}

uint32_t systemColour(int index)
{
    const COLORREF c = GetSysColor(index);
    // A COLORREF holds red in its lowest byte, so red and blue change places: 0x00112233 becomes
    // 0x00332211.
    return (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
}
}   // namespace orvantelle
