#pragma once
// The file names of a run's frames, from the user's pattern.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame_type.h"

// The file name, without extension, of frame number n (from 1): "{n}" is the number, "{n:03}"
// the number on at least 3 digits, "{type}" the type's word ("light", "dark", "bias", "flat").
// nullopt for an unknown placeholder, an unclosed brace, a character a file name cannot hold,
// or an empty name.
std::optional<std::string> expandNamePattern(std::string_view pattern, int32_t n, FrameType type);

// The pattern a run uses: the user's, with "_{n:03}" appended when it holds no number and the
// run takes more than one frame, so that no frame replaces the one before it.
std::string runNamePattern(std::string_view pattern, int64_t frameCount);

struct StepFrames {
    FrameType type;
    int32_t count;
};

// The names of every frame of a run, step after step. {n} counts the frames whose names are
// otherwise the same: with "{type}_{n:03}" the lights are light_001, light_002 ... and the darks
// dark_001 ..., two light steps continue one count, and no two frames of a run share a name.
// nullopt when the pattern gives no name.
std::optional<std::vector<std::vector<std::string>>> frameNames(std::string_view pattern,
                                                                const std::vector<StepFrames>& steps);
