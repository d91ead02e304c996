#pragma once
// PNG previews through stb_image_write, kept to one file so that only it needs the library.
#include <cstdint>
#include <span>
#include <string>

// An 8-bit gray image, row 1 at the top. False when the file could not be written.
bool writeGrayPng(const std::string& path, std::span<const uint8_t> gray, int32_t width, int32_t height);
