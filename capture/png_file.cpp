/*
 * Encodes a gray image in memory: stb_image_write hands its PNG bytes to appendBytes, which
 * gathers them in a vector.
 */
#include "png_file.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include "stb_image_write.h"

namespace {

void appendBytes(void* context, void* data, int size)
{
    auto* bytes = static_cast<std::vector<uint8_t>*>(context);
    const auto* first = static_cast<const uint8_t*>(data);
    bytes->insert(bytes->end(), first, first + size);
}

}  // namespace

std::vector<uint8_t> encodeGrayPng(std::span<const uint8_t> gray, int32_t width, int32_t height)
{
    // The cast makes the product a size_t, not an int32_t that a large image could overflow.
    if (width <= 0 || height <= 0 || gray.size() != static_cast<std::size_t>(width) * height)
        return {};
    std::vector<uint8_t> png;
    if (stbi_write_png_to_func(appendBytes, &png, width, height, 1, gray.data(), width) == 0)
        return {};
    return png;
}
