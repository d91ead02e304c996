#include "capture/writing/frame_writer_win.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <new>
#include <span>

#include "common/unique_handle.h"
#include "common/windows_error_text.h"

namespace orvantelle {

namespace {

constexpr char kPartSuffix[] = ".part";

// The temporary files being written, for discardFilesInProgress on another thread; once it
// has run, no new one is begun.
std::mutex inProgressLock;
std::vector<std::string> inProgress;
bool discarding = false;

class InProgress {
public:
    explicit InProgress(std::string path) : path_(std::move(path))
    {
        const std::lock_guard<std::mutex> lock(inProgressLock);
        accepted_ = !discarding;
        if (accepted_)
            inProgress.push_back(path_);
    }
    InProgress(const InProgress&) = delete;
    InProgress& operator=(const InProgress&) = delete;
    // On every way out that did not place it, a failure or an encoder's exception alike, the
    // temporary file goes.
    ~InProgress()
    {
        if (accepted_ && !placed_)
            DeleteFileA(path_.c_str());
        const std::lock_guard<std::mutex> lock(inProgressLock);
        inProgress.erase(std::remove(inProgress.begin(), inProgress.end(), path_), inProgress.end());
    }

    const std::string& path() const { return path_; }
    bool accepted() const { return accepted_; }
    // The file took its own name: nothing of this path is left to remove.
    void placed() { placed_ = true; }

private:
    std::string path_;
    bool accepted_ = false;
    bool placed_ = false;
};

std::string failure(const std::string& what, DWORD error) { return what + ": " + windowsErrorText(error); }

// All of the bytes at the file's end: ERROR_SUCCESS, or why not.
DWORD writeAll(HANDLE file, std::span<const uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A full disk may take part of a write and report success: the rest is tried again, and
        // that write says what is wrong.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 24));
        DWORD wrote = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr))
            return GetLastError();
        if (wrote == 0)
            return ERROR_DISK_FULL;
        done += wrote;
    }
    return ERROR_SUCCESS;
}

struct WriteOutcome {
    DWORD error = ERROR_SUCCESS;
    bool encoded = true;   // false: the source could not make the file's bytes
};

// The file's bytes into the temporary file, flushed to the disk.
WriteOutcome writeWhole(const std::string& temporary, const FrameFileSource& source)
{
    // Shared for deletion: an interrupted run removes the file while this handle is open.
    const UniqueFile file(CreateFileA(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return {GetLastError()};
    WriteOutcome outcome;
    outcome.encoded = source.write([&](std::span<const uint8_t> piece) {
        outcome.error = writeAll(file.get(), piece);
        return outcome.error == ERROR_SUCCESS;
    });
    if (outcome.error == ERROR_SUCCESS && outcome.encoded && !FlushFileBuffers(file.get()))
        outcome.error = GetLastError();
    return outcome;
}

// One file: empty when it is in place, or why it is not. Nothing is left behind on failure.
std::string writeFile(const FrameFileSource& source, bool overwrite)
{
    const std::string& path = source.path;
    InProgress temporary(path + kPartSuffix);
    if (!temporary.accepted())
        return "cannot write " + path + ": the run was ended";
    // An encoder that throws (no memory for a large frame's preview, say) fails this file like
    // any write: the files before it are in place, and the result still says so.
    WriteOutcome outcome;
    try {
        outcome = writeWhole(temporary.path(), source);
    } catch (const std::bad_alloc&) {
        return "cannot write " + path + ": not enough memory";
    } catch (const std::exception& e) {
        return "cannot write " + path + ": " + e.what();
    }
    if (outcome.error != ERROR_SUCCESS)
        return failure("cannot write " + path, outcome.error);
    if (!outcome.encoded)
        return "cannot write " + path + ": the frame could not be encoded";
    // Without --overwrite the move fails when the name is taken, even by a file that appeared
    // during the run.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (overwrite ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExA(temporary.path().c_str(), path.c_str(), flags)) {
        const DWORD error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
            return path + " appeared during the run and is kept (--overwrite replaces it)";
        return failure("cannot write " + path, error);
    }
    temporary.placed();
    return {};
}

}   // namespace

FrameWriteResult writeFrame(const FrameJob& job)
{
    const FrameSources sources = frameSources(job);
    FrameWriteResult result = writeFrameFiles(sources.files, job.overwrite);
    result.statistics = sources.statistics;
    if (sources.stars) {
        result.starCount = sources.stars->starCount;
        result.hfr = sources.stars->hfr;
    }
    // Here, on the writer's thread: the command may take its time while the next frame exposes.
    if (result.error.empty() && job.afterFrame) {
        result.afterFrameRan = true;
        result.afterFrameProblem = job.afterFrame(result, result.afterFrameInterrupted);
    }
    return result;
}

FrameWriteResult writeFrameFiles(const std::vector<FrameFileSource>& files, bool overwrite)
{
    FrameWriteResult result;
    for (const FrameFileSource& file : files) {
        result.error = writeFile(file, overwrite);
        if (!result.error.empty())
            break;
        result.written.push_back(file.path);
    }
    return result;
}

std::string prepareFolder(const std::string& folder)
{
    const auto refused = [&folder](const std::string& why) {
        return "cannot create the folder " + folder + ": " + why;
    };
    // Each folder from the root down, so that what is missing is named as such: a drive that does
    // not exist, a file where a folder should be, a share out of reach.
    const FolderChain chain = folderChain(folder);
    if (!chain.drive.empty() && GetDriveTypeA((chain.drive + "\\").c_str()) == DRIVE_NO_ROOT_DIR)
        return refused("there is no drive " + chain.drive + " (" + windowsErrorText(ERROR_INVALID_DRIVE) + ")");
    for (const std::string& path : chain.folders) {
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                continue;
            return refused(path + " is a file, not a folder");
        }
        if (!CreateDirectoryA(path.c_str(), nullptr)) {
            const DWORD error = GetLastError();
            if (error != ERROR_ALREADY_EXISTS)
                return refused(windowsErrorText(error));
        }
    }
    // A folder may exist and still take no file (a read-only volume, a share without rights):
    // found now, before any exposure, rather than after the first one.
    const std::string probe =
        pathInFolder(folder, ".orvantelle-capture-" + std::to_string(GetCurrentProcessId()) + kPartSuffix);
    const UniqueFile file(CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!file)
        return failure("cannot write in the folder " + folder, GetLastError());
    return {};
}

std::vector<std::string> existingPaths(const std::vector<std::string>& paths)
{
    std::vector<std::string> found;
    for (const std::string& path : paths) {
        if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            found.push_back(path);
    }
    return found;
}

std::vector<std::string> filesInFolder(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    return names;
}

std::optional<uint64_t> freeBytes(const std::string& folder)
{
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    return available.QuadPart;
}

void discardFilesInProgress()
{
    const std::lock_guard<std::mutex> lock(inProgressLock);
    discarding = true;
    for (const std::string& path : inProgress)
        DeleteFileA(path.c_str());
}
}   // namespace orvantelle
