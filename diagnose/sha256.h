#pragma once
// SHA-256 of a file's bytes, fed a piece at a time, so that a large file is never held whole in
// memory to be named. No Windows header.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace orvantelle::diagnose {

class Sha256 {
public:
    Sha256();
    void update(std::span<const uint8_t> bytes);
    void update(std::string_view bytes);
    // The digest of everything fed so far; the object is spent afterwards.
    std::array<uint8_t, 32> finish();

private:
    void compress(const uint8_t* block);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> pending_{};
    size_t pendingSize_ = 0;
    uint64_t totalBytes_ = 0;
};

// Lower-case hexadecimal, as certutil and sha256sum print it.
std::string hexDigest(const std::array<uint8_t, 32>& digest);

inline std::string sha256Hex(std::string_view bytes)
{
    Sha256 hash;
    hash.update(bytes);
    return hexDigest(hash.finish());
}
}   // namespace orvantelle::diagnose
