#pragma once
// PNG previews: 8-bit gray, written a row at a time through zlib's deflate, so that neither the
// gray image nor the compressed file is ever held whole.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "capture/writing/byte_sink.h"

namespace orvantelle {

// Fills `gray` with row `row` (from 0, the top row) of the image.
using GrayRows = std::function<void(int32_t row, std::span<uint8_t> gray)>;

// An image of width x height into the sink. False, with nothing put, when either side is not
// positive; false when the sink refused a piece.
bool writeGrayPng(int32_t width, int32_t height, const GrayRows& rows, const ByteSink& sink);
}   // namespace orvantelle
