#pragma once
// Writing a frame's files so that none is ever left half written or replaced unasked: each
// file goes to NAME.part in the output folder and takes its own name only once complete and
// flushed. writeFrame is one self-contained step (job in, files out, result back): the run
// hands it to a FrameQueue, which writes beside the next exposure.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/writing/frame_files.h"

namespace orvantelle {

// The FITS image first: when a later file fails, the frame itself is kept. Each file is
// encoded as it is written, so that beside the job's cells only a piece of it is held. Then,
// once every file is in place, the job's command after the frame.
FrameWriteResult writeFrame(const FrameJob& job);

// The same for any files, in order: the first that fails ends the writing, and those before it
// stay in place. No statistics. Open to the tests, whose sources can fail as they please.
FrameWriteResult writeFrameFiles(const std::vector<FrameFileSource>& files, bool overwrite);

// Creates the folder and its parents when needed and proves that a file can be written there;
// empty when it can, else what stops it.
std::string prepareFolder(const std::string& folder);

// The paths among these that name an existing file or folder.
std::vector<std::string> existingPaths(const std::vector<std::string>& paths);

// The names of the files in the folder; none when it cannot be read.
std::vector<std::string> filesInFolder(const std::string& folder);

// The bytes this user may still write in the folder's volume; none when unknown.
std::optional<uint64_t> freeBytes(const std::string& folder);

// Removes the temporary files of writes in progress, and refuses every later one, for an end
// that does not wait for them. Safe from another thread than the writer's.
void discardFilesInProgress();
}   // namespace orvantelle
