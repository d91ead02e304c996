#pragma once
// The simulated camera's settings: a small INI file, CCD_Driver.ini beside the driver library,
// section [Simulator], read at every "OPEN_Driver". A missing file or key, or an empty value,
// keeps the default; a value that is present but unusable makes "OPEN_Driver" fail with a
// reason naming the key, as a real driver does with a broken configuration.
//
//   [Simulator]
//   Name=Orvantelle CCD Simulator   ; 1 to 63 characters, no "="
//   WidthPixels=768                 ; 16 to 9576
//   HeightPixels=512                ; 16 to 6388
//   Seed=1                          ; 0 to 18446744073709551615: the noise
//   FlatPanel=0                     ; 1: a flat panel covers the telescope
//   PanelBrightness=5000            ; 1 to 1000000 ADU per second per pixel, where the optics pass it all
//
// Without a Seed the noise differs in every run, as a real camera's does; with one, every run
// gives the same frames, which tests need. The star field, the optics and the sensor's fixed
// pattern depend only on the sensor size: the same sky, dust and defects in every run.
// FlatPanel=1 is the user's panel switched on: every frame with the shutter open then shows its
// light through the optics instead of the sky; darks and biases stay as they are.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "sky_model.h"

namespace orvantelle {

namespace sim {

inline constexpr char kConfigFileName[] = "CCD_Driver.ini";
inline constexpr char kConfigSection[] = "Simulator";
inline constexpr int32_t kMinSensorSide = 16;
// Up to 9576 x 6388, 61 million pixels: a full-frame sensor of the largest kind. A frame of it,
// the plug-in's buffer and the host's image together still fit a 32-bit process.
inline constexpr int32_t kMaxSensorWidth = 9576;
inline constexpr int32_t kMaxSensorHeight = 6388;
inline constexpr size_t kMaxNameLength = 63;
inline constexpr int32_t kMaxPanelBrightness = 1'000'000;

struct SimConfig {
    std::string name = "Orvantelle CCD Simulator";
    int32_t width = 768;
    int32_t height = 512;
    std::optional<uint64_t> seed;   // none: a fresh noise seed at every open
    bool flatPanel = false;
    int32_t panelBrightness = kDefaultPanelBrightness;   // ADU per second per sensor pixel
};

// The value of a key of the section, none when the file or the key is missing.
using ConfigLookup = std::function<std::optional<std::string>(const char* key)>;

struct ConfigResult {
    SimConfig config;
    std::string error;   // empty when the settings are usable
};

ConfigResult readConfig(const ConfigLookup& lookup);

}  // namespace sim
}   // namespace orvantelle
