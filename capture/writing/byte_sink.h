#pragma once
// Where an encoder puts a file's bytes, a piece at a time, so that a big frame is never held a
// second time in memory as its file. A sink that returns false could not take the piece (a full
// disk): the encoder stops there and returns false too.
#include <cstdint>
#include <functional>
#include <span>

namespace orvantelle {

using ByteSink = std::function<bool(std::span<const uint8_t>)>;
}   // namespace orvantelle
