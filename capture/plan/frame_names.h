#pragma once
// The file names of a run's frames, from the user's pattern (name_pattern.h): the numbers that
// go on after the frames already in the folder, and what each name kept.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/plan/name_pattern.h"
#include "capture/util/frame_type.h"

namespace orvantelle {

// Names frames one after another: {n} counts the frames whose names are otherwise alike, from
// after the highest number of such a name among the files given (the folder's), so that a run
// into a folder adds to what it holds.
class FrameNamer {
public:
    // `existingFiles`: the names of the files in the folder, ignored when `continueNumbers` is
    // false (--overwrite: numbers start at 1 again).
    FrameNamer(std::vector<std::string> existingFiles, bool continueNumbers);

    struct Named {
        std::string name;                // without extension
        std::optional<int32_t> number;   // none: the pattern has no {n}
        std::string replaced;            // what was replaced in this name, if anything
        std::string key;                 // the name without its number, case folded
    };

    // nullopt when the name would be empty.
    std::optional<Named> next(const NamePattern& pattern, const FrameNameValues& values);

    // The frame of that name is in place: it counts in ranges().
    void kept(const Named& named);

    // The names kept of one name without its number, with what the folder held of it.
    struct Range {
        std::string firstName, lastName;
        std::string lastExisting;   // the highest of the folder's; empty when none
        int32_t count = 0;
        bool numbered = false;
    };
    std::vector<Range> ranges() const;   // those with a frame kept, in the order first named

private:
    struct Count {
        int32_t last = 0;
        Range range;
        std::size_t order = 0;
    };
    int32_t highestExisting(const std::vector<std::string>& parts, const std::vector<int>& widths,
                            std::string& name) const;

    std::vector<std::string> existing_;   // base names without the frame files' extensions
    bool continue_;
    std::map<std::string, Count> counts_;   // by the name without its number, case folded
};

// The file name, without extension, of frame number n (from 1) of that type, without the
// other tokens' values; nullopt for a pattern that is refused or an empty name.
std::optional<std::string> expandNamePattern(std::string_view pattern, int32_t n, FrameType type);

// The pattern a run uses: the user's, with "_{n:03}" appended when it holds no number and the
// run takes more than one frame, so that no frame replaces the one before it.
std::string runNamePattern(std::string_view pattern, int64_t frameCount);

// How many frames of that name the files hold: the FITS images whose names are the stem's with a
// number (or, for a stem without one, the stem itself), case aside as Windows compares names.
int32_t framesOfStem(const std::vector<std::string>& files, const NameStem& stem);

struct StepFrames {
    FrameType type;
    int32_t count;
};

// The names of every frame of a run into an empty folder, step after step, each step's frames
// differing only by type. nullopt when the pattern gives no name.
std::optional<std::vector<std::vector<std::string>>> frameNames(std::string_view pattern,
                                                                const std::vector<StepFrames>& steps);
}   // namespace orvantelle
