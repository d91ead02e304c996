#pragma once
// PNG previews through stb_image_write, kept to one file so that only it needs the library.
#include <cstdint>
#include <span>
#include <vector>

// An 8-bit gray image, row 1 at the top, as the bytes of a PNG file. Empty when the size does
// not match the samples or the encoder fails.
std::vector<uint8_t> encodeGrayPng(std::span<const uint8_t> gray, int32_t width, int32_t height);
