#pragma once
// The file names of a run's frames, from the user's pattern: what each token stands for, the
// night's date, the characters a Windows file name cannot hold, and the numbers that go on
// after the frames already in the folder.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame_type.h"

// Tells frames of one night apart by what a stacking program sorts them by; an empty token
// ({filter} of a dark, {exposure} of a bias) drops with its separator.
inline constexpr char kDefaultNamePattern[] = "{type}_{filter}_{exposure}_{n:03}";

enum class NameToken { Type, Filter, Object, Exposure, Binning, Date, Time, Number };

struct NamePiece {
    std::string literal;              // the text before the token; all of it for the last piece
    std::optional<NameToken> token;   // none: the pattern's tail
    int width = 1;                    // the number's least digits
};

struct NamePattern {
    std::vector<NamePiece> pieces;
    bool numbered() const;
};

struct ParsedNamePattern {
    std::optional<NamePattern> pattern;
    std::string error;   // names the bad token and lists the good ones
};

ParsedNamePattern parseNamePattern(std::string_view text);

// "{type}, {filter}, ..., {n} and {n:03}": for the help and the refusals.
std::string nameTokenList();

// A local date and time, as the computer's clock gives it.
struct LocalTime {
    int year = 2000, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
};

// "2024-03-05": the date of the evening a night began. A night's frames share it: until local
// noon a frame belongs to the night before, so that one taken at 01:00 on the 6th is the 5th's.
std::string nightDate(const LocalTime& t);

// What a frame's name may say of it.
struct FrameNameValues {
    FrameType type = FrameType::Light;
    std::string filter, object;
    std::optional<double> exposureSeconds;   // none for a bias: its time is the camera's shortest
    int32_t binning = 1;
    LocalTime start;   // {date} and {time}
};

// Names frames one after another: {n} counts the frames whose names are otherwise alike, from
// after the highest number of such a name among the files given (the folder's), so that a run
// into a folder adds to what it holds.
class FrameNamer {
public:
    // `existingFiles`: the names of the files in the folder, ignored when `continueNumbers` is
    // false (--overwrite: numbers start at 1 again).
    FrameNamer(std::vector<std::string> existingFiles, bool continueNumbers);

    struct Named {
        std::string name;                        // without extension
        std::optional<int32_t> number;           // none: the pattern has no {n}
        std::string replaced;                    // what was replaced in this name, if anything
        std::string key;                         // the name without its number, case folded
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

struct StepFrames {
    FrameType type;
    int32_t count;
};

// The names of every frame of a run into an empty folder, step after step, each step's frames
// differing only by type. nullopt when the pattern gives no name.
std::optional<std::vector<std::vector<std::string>>> frameNames(std::string_view pattern,
                                                                const std::vector<StepFrames>& steps);
