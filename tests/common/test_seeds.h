#pragma once
// The seeds of a generated test: the one seed named by an environment variable, to replay a
// failure, else a fixed list, so that every run of the tests gives the same verdict.
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace orvantelle {

inline std::vector<uint32_t> seedsFrom(const char* envName, std::vector<uint32_t> fixed)
{
    if (const char* text = std::getenv(envName))
        return {static_cast<uint32_t>(std::strtoul(text, nullptr, 10))};
    return fixed;
}
}   // namespace orvantelle
