// The capture host in-process, against the real plug-in and the scriptable test driver: what it
// asks of the camera, the frame it writes, and each way a capture fails, with its exit status.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <commctrl.h>   // EM_SETCUEBANNER

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture/run/capture_session.h"
#include "capture/run/console_interrupt_win.h"
#include "capture/writing/frame_writer_win.h"
#include "common/unique_handle.h"
#include "driver_script.h"
#include "plugin_session.h"
#include "test_driver_api.h"
#include "tests/common/cfg_window_caption.h"

namespace orvantelle {

namespace {

// These sizes must agree with the WidthPixels and HeightPixels replies in scriptCameraOnly and
// with the literal limits in the expected texts, such as "X2 = 64" and "Y2 <= 48".
constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;

// The parameter texts of every received command of that name, in order, as "a|b|...|".
std::vector<std::string> allParameters(const char* name)
{
    // Walks the driver's log from its first command. Slot 1 holds the command's name and the
    // parameters start at slot 2; a command that was never sent gives an empty vector, so size()
    // doubles as a count of how often it was sent.
    std::vector<std::string> found;
    for (int32_t i = 0; i < TD_CommandCount(); ++i) {
        const char* text = TD_CommandText(i, 1);
        if (text == nullptr || std::string(text) != name)
            continue;
        std::string all;
        // The first null slot ends the parameters. The bar after each one also closes its number:
        // a search for "Exposure  = 1|" does not match "Exposure  = 100|", which the bias tests
        // rely on.
        for (int32_t slot = 2; TD_CommandText(i, slot) != nullptr; ++slot)
            all += std::string(TD_CommandText(i, slot)) + "|";
        found.push_back(all);
    }
    return found;
}

// The parameters of the last command of that name, or "(not sent)".
std::string commandParameters(const char* name)
{
    // The fallback text can equal no expected parameter list, so a comparison against a command
    // that was not sent fails with a readable message rather than reading the back of an empty
    // vector.
    const std::vector<std::string> all = allParameters(name);
    return all.empty() ? "(not sent)" : all.back();
}

// The value that every test frame holds at a row and column, both counted from 1. Different rows
// and columns give different values nearby, so a shifted or transposed image shows up in the
// sample comparison.
uint16_t pattern(int32_t row, int32_t column)
{
    // The cast keeps the low 16 bits. Row 1, column 1 gives 41003 and row 15, column 20 gives
    // 55060; row 26, column 1 comes to 66003 and is stored as 467. Writer and check both call this
    // function, so they wrap alike.
    return static_cast<uint16_t>(row * 1000 + column * 3 + 40000);
}

// A 64 x 48 camera without shutter, with temperature regulation.
void scriptCameraOnly()
{
    // The reset has to come before the replies are queued. Tests that run several captures also
    // count on it for a new command log, as they expect figures such as one OPEN_Driver for each
    // case.
    TD_Reset();
    // The pixel size of 7400 is in nanometres: the report and the XPIXSZ card both show it as 7.4
    // micrometres. The missing shutter is what lets the dark frame test expect a warning.
    queue("GetCCD_infos",
          {"SUCCES", "InfoCCD_NAME = Scripted Cam", "InfoCCD_HasRegulationTempCaps = TRUE",
           "InfoCCD_HasEmbeddedShutter = FALSE", "InfoCCD_PixelsSizeX = 7400", "InfoCCD_PixelsSizeY = 7400"});
    // The sensor's size reaches the host through the clock mode, not through the camera's
    // description, so this reply sets the limits against which windows are checked.
    queue("GetClockModes", {"SUCCES", "WidthPixels = 64", "HeightPixels = 48"});
}

// ... whose exposure is over at the first poll and whose readout takes two more.
void scriptCamera()
{
    scriptCameraOnly();
    // One reply for each status poll, used in this order: the first ends the exposure, the next
    // two keep the readout going and "Idle" ends it. That is enough for one frame; tests with
    // several frames use ScriptedCamera instead.
    for (const char* state : {"EXPOSURE_COMPLETED", "READOUT_in_PROGRESS", "READOUT_in_PROGRESS", "Idle"})
        queue("CCDStatus", {"SUCCES", state});
}

// The frame as the driver hands it over for a window and binning: samples with their bytes
// exchanged, as the plug-in expects them.
void setImage(int32_t width, int32_t height)
{
    // Filled row by row with the column running fastest, so row r and column c land at index (r -
    // 1) * width + (c - 1), the same index the tests use on the FITS data.
    std::vector<uint16_t> samples;
    for (int32_t r = 1; r <= height; ++r)
        for (int32_t c = 1; c <= width; ++c) {
            // The two bytes trade places: 41003 is 0xA02B and goes out as 0x2BA0. Without the
            // exchange here the plug-in's own exchange would turn every sample around and the
            // comparisons with pattern() would fail.
            const uint16_t v = pattern(r, c);
            samples.push_back(static_cast<uint16_t>((v >> 8) | (v << 8)));
        }
    TD_SetImage(samples.data(), static_cast<int32_t>(samples.size()), 3);
}

std::string readFile(const std::string& path)
{
    // Binary mode keeps FITS and PNG bytes as they are, and also the carriage returns of text
    // files, which linesOf removes. A file that cannot be opened gives an empty string, so callers
    // test for emptiness where that matters.
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

struct CaptureRun {
    // The default is a failure, so a CaptureRun that was declared ahead of a block and never
    // assigned cannot pass for a finished capture.
    CaptureStatus status = CaptureStatus::BadCommandLine;
    std::string out;
    std::string err;
};

// Runs one capture from its command line words to its exit status, on the calling thread, and
// returns once the run has ended. Whatever has to happen during the run, such as closing a window
// or interrupting, therefore needs a thread started before this call.
CaptureRun capture(const std::vector<std::string>& args, const std::string& plugin = PLUGIN_DLL_PATH)
{
    const ParsedOptions parsed = parseCaptureOptions(args);
    // An expectation, not an assertion, because this function returns a value and gtest's fatal
    // assertions need a void one.
    EXPECT_TRUE(parsed.options) << parsed.error;
    std::ostringstream out, err;
    // When the options did not parse, the line above has already failed the test; the default
    // options only keep an empty optional from being read. Both streams are kept in memory so that
    // tests can search the report and the messages separately.
    const CaptureStatus status = runCapture(parsed.options.value_or(CaptureOptions{}), plugin, {out, err, false});
    return {status, out.str(), err.str()};
}

// The 16-bit samples of a FITS file's data, as unsigned values.
std::vector<uint16_t> fitsSamples(const std::string& file)
{
    // A FITS header is a row of 80 character cards. Stepping by whole cards means that "END " is
    // found only at the start of one, not inside a value or a comment.
    std::size_t end = 0;
    while (end + 80 <= file.size() && file.compare(end, 4, "END ") != 0)
        end += 80;
    // The data start at the next multiple of 2880 bytes after the block that holds the END card.
    // With END at byte 800 that is 2880; with END at byte 2880, the first card of the second
    // block, it is 5760.
    const std::size_t data = (end / 2880 + 1) * 2880;
    std::vector<uint16_t> samples;
    // Reads to the end of the file, so the padding of the last block is returned as samples too. A
    // 64 x 48 frame has 6144 bytes of data, padded to 8640, and gives 4320 values; callers
    // therefore check for at least their size.
    for (std::size_t at = data; at + 1 < file.size(); at += 2) {
        // The detour through uint8_t matters where char is signed: a byte of 0x80 or more would
        // otherwise become negative and set the upper bits of the combined value.
        const auto high = static_cast<uint8_t>(file[at]);
        const auto low = static_cast<uint8_t>(file[at + 1]);
        // FITS stores 16-bit samples high byte first and signed, with unsigned data shifted down
        // by 32768. Flipping the top bit undoes the shift: 41003 is stored as 0x202B and comes
        // back as 0xA02B.
        samples.push_back(static_cast<uint16_t>(((high << 8) | low) ^ 0x8000));
    }
    return samples;
}

// Closes the plug-in's configuration window from a second thread, as the user would, and notes
// how many driver commands had been sent when it appeared.
class ConfigWindowCloser {
public:
    // The thread starts in the constructor, so the object must exist before the capture that opens
    // the window: that capture does not go on until somebody closes it.
    ConfigWindowCloser() : thread_([this] { run(); }) {}
    // The join keeps the thread from outliving the members it writes. If no window ever appears it
    // waits for the thread's own limit of 20 seconds.
    ~ConfigWindowCloser() { thread_.join(); }
    ConfigWindowCloser(const ConfigWindowCloser&) = delete;
    ConfigWindowCloser& operator=(const ConfigWindowCloser&) = delete;

    bool sawWindow() const { return commandsBefore_ >= 0; }
    // Valid as soon as the capture has returned, without waiting for the join, since the thread
    // stores the count before it posts the first close.
    int commandsBeforeWindow() const { return commandsBefore_; }
    // What made the window's edit fields: 1 the common controls 6 that the shipped tool's manifest
    // asks for, 0 user32's own, -1 no edit field seen.
    int editFieldsOfCommonControls6() const { return editFieldsOfCommonControls6_; }

private:
    // Another test program on the same display may show the same window: only ours is closed.
    static HWND ownWindow(const char* caption)
    {
        // Starting each search behind the last window found goes through every top-level window
        // with this caption, so a window of another process is passed over and does not hide ours.
        for (HWND w = FindWindowExA(nullptr, nullptr, nullptr, caption); w != nullptr;
             w = FindWindowExA(nullptr, w, nullptr, caption)) {
            DWORD process = 0;
            GetWindowThreadProcessId(w, &process);
            if (process == GetCurrentProcessId())
                return w;
        }
        return nullptr;
    }

    void run()
    {
        using namespace std::chrono;
        // One deadline for all three loops below, so the thread ends after about 20 seconds
        // whether the window is missing, has no edit field or refuses to close.
        const auto giveUp = steady_clock::now() + seconds(20);
        HWND window = nullptr;
        // Polls for the window because the capture on the other thread gives no signal when it
        // opens it.
        while (window == nullptr && steady_clock::now() < giveUp) {
            window = ownWindow(kCfgCaption);
            std::this_thread::sleep_for(milliseconds(10));
        }
        if (window == nullptr)
            return;
        // Read before anything is done to the window. Once it is closed the capture goes on to
        // connect, and the count would include the commands of the run.
        commandsBefore_ = TD_CommandCount();
        HWND edit = nullptr;
        // The window can be found before its child controls exist, so the search is repeated. It
        // also stops if the window disappears, which would otherwise cost the rest of the 20
        // seconds.
        while ((edit = firstEditField(window)) == nullptr && IsWindow(window) && steady_clock::now() < giveUp)
            std::this_thread::sleep_for(milliseconds(10));
        if (edit != nullptr)
            editFieldsOfCommonControls6_ = answersCueBanner(edit) ? 1 : 0;
        // Until it is gone: a close posted before the modal loop runs may be lost.
        while (IsWindow(window) && steady_clock::now() < giveUp) {
            // Posting returns at once whatever the window's own thread is doing, so a window that
            // does not react cannot hold this loop past its deadline. The repeat every 100 ms
            // covers a message that was lost.
            PostMessageA(window, WM_CLOSE, 0, 0);
            std::this_thread::sleep_for(milliseconds(100));
        }
    }

    // Called by EnumChildWindows for each child in turn. Returning TRUE asks for the next one;
    // FALSE ends the enumeration, so the first edit field found is the one stored.
    static BOOL CALLBACK noteEditField(HWND w, LPARAM out)
    {
        // A class name longer than 15 characters is cut to fit, which does no harm here: a cut
        // name still cannot equal "Edit".
        char name[16] = {};
        GetClassNameA(w, name, sizeof name);
        if (lstrcmpiA(name, "Edit") != 0)
            return TRUE;
        *reinterpret_cast<HWND*>(out) = w;
        return FALSE;
    }

    static HWND firstEditField(HWND window)
    {
        HWND found = nullptr;
        // The enumeration is over when this call returns, so handing the callback the address of a
        // local variable is fine. With no edit field among the children the result stays null and
        // run() tries again.
        EnumChildWindows(window, noteEditField, reinterpret_cast<LPARAM>(&found));
        return found;
    }

    // Only the edit control of the common controls 6 takes a cue banner (user32's answers
    // FALSE); an empty one shows nothing.
    static bool answersCueBanner(HWND edit)
    {
        // The window belongs to another thread than the one asking, so this call comes back only
        // after that thread has handled the message. The comparison with TRUE is the whole test:
        // the text itself has no effect that the user could see.
        return SendMessageW(edit, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(L"")) == TRUE;
    }

    // The value -1 means that nothing was seen, which keeps it apart from 0, a valid count of
    // commands. Both values are atomic because the test reads them while the thread may still be
    // running.
    std::atomic<int> commandsBefore_{-1};
    std::atomic<int> editFieldsOfCommonControls6_{-1};
    // Declared last on purpose: members are initialised in the order of their declaration, and the
    // thread starts running at once, so the atomics it writes must be ready before it.
    std::thread thread_;
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// An empty output folder of the test's own: files a run left would stop the next one.
std::string freshFolder(const std::string& name)
{
    // Only removes the folder, and does not create it again: the capture makes its own output
    // folder. A test that wants files in it beforehand has to create it. A folder that does not
    // exist is no error.
    std::error_code ignored;
    std::filesystem::remove_all(name, ignored);
    // Returning the name lets the call stand directly in the list of arguments, where the folder
    // is cleared just before the run that fills it.
    return name;
}

// True for a folder as well as for a file, since it only asks whether the path has attributes.
bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A camera in real time behind the test driver: an exposure lasts the milliseconds that
// "InitExposure" asks or ends at "AbortExposure" (which reports the time done), its readout
// takes `readoutPolls` status polls, and the frame is the pattern for the window and binning
// asked. The driver's hook runs on the capture thread; the counts are read from others.
class ScriptedCamera {
public:
    // The number of polls must be chosen with the plug-in's polling interval in mind: a longer
    // readout gives another thread time to act while the frame is being read.
    explicit ScriptedCamera(int readoutPolls = 1) : readoutPolls_(readoutPolls)
    {
        scriptCameraOnly();
        // The driver keeps a plain pointer to this object, so the object must not move or be
        // copied. Only one can be hooked at a time, and a test that needs a second camera must let
        // the first go out of scope.
        TD_SetHook(&ScriptedCamera::hook, this);
    }
    // Takes the hook away before the object dies; a later command would otherwise call into a
    // destroyed camera. It clears whatever hook is set, so an older camera must not be destroyed
    // after a newer one has been built.
    ~ScriptedCamera() { TD_SetHook(nullptr, nullptr); }
    ScriptedCamera(const ScriptedCamera&) = delete;
    ScriptedCamera& operator=(const ScriptedCamera&) = delete;

    // These counts are atomic because an Interrupter's condition reads them while the capture is
    // running. The private fields below need no such care, as they are touched only inside the
    // hook.
    std::atomic<int> exposures{0};
    std::atomic<int> aborts{0};
    std::atomic<int> readouts{0};

private:
    // The path is Idle, Exposing, Completed, Reading and back to Idle. Commands start an exposure
    // or a readout, and the ends of both are noticed when the status is polled. The order here is
    // also the order of the texts in kStates.
    enum class State { Idle, Exposing, Completed, Reading };

    // Reads the number after the equals sign: "Exposure  = 500" gives 500. A missing parameter or
    // one without an equals sign gives 0, and on() then treats a binning of 0 as a frame without
    // pixels.
    static int32_t number(const char* text)
    {
        const char* eq = text != nullptr ? std::strchr(text, '=') : nullptr;
        return eq != nullptr ? std::atoi(eq + 1) : 0;
    }

    static void __cdecl hook(const char* command, void* context)
    {
        // The command that calls the hook is already in the log as its last entry, so its
        // parameters are read at the count minus one.
        static_cast<ScriptedCamera*>(context)->on(command, TD_CommandCount() - 1);
    }

    // Plays the camera for one command. Replies are queued here for the very command being
    // handled, which works only because the driver calls the hook before it takes its reply from
    // the queue.
    void on(const std::string& command, int32_t index)
    {
        const ULONGLONG now = GetTickCount64();
        if (command == "InitExposure") {
            // CCD#, ClockMode, Exposure, X1, X2, Y1, Y2, BinningX: slots 2 to 9.
            const int32_t ms = number(TD_CommandText(index, 4));
            const int32_t x1 = number(TD_CommandText(index, 5)), x2 = number(TD_CommandText(index, 6));
            const int32_t y1 = number(TD_CommandText(index, 7)), y2 = number(TD_CommandText(index, 8));
            const int32_t bin = number(TD_CommandText(index, 9));
            // Both edges belong to the window, hence the + 1. Columns 3 to 42 at binning 2 give
            // (42 - 3 + 1) / 2 = 20 cells and rows 5 to 34 give 15. The check of the binning
            // avoids a division by zero.
            width_ = bin > 0 ? (x2 - x1 + 1) / bin : 0;
            height_ = bin > 0 ? (y2 - y1 + 1) / bin : 0;
            start_ = now;
            // Nothing wakes up at this time: the exposure counts as over at the first status poll
            // on or after it.
            end_ = now + static_cast<ULONGLONG>(ms);
            state_ = State::Exposing;
            ++exposures;
        } else if (command == "AbortExposure") {
            // The time done is in milliseconds since InitExposure, so an exposure stopped after
            // 1.5 s reports about 1500.
            const std::string done = "TimeDone = " + std::to_string(now - start_);
            // Only a running exposure changes state. An abort that arrives at another time is
            // still answered and counted, so a test that expects no abort sees it.
            if (state_ == State::Exposing)
                state_ = State::Completed;
            queue("AbortExposure", {"SUCCES", done.c_str()});
            ++aborts;
        } else if (command == "StartReadoutCCD") {
            // The image is made only now, from the size that the last InitExposure asked for, so
            // steps of a plan with different windows or binnings each get a frame of their own
            // size.
            setImage(width_, height_);
            state_ = State::Reading;
            polls_ = 0;
            ++readouts;
        } else if (command == "CCDStatus") {
            if (state_ == State::Exposing && now >= end_)
                state_ = State::Completed;
            // Counts the poll first and then compares. With the default of 1 the first poll still
            // reports the readout and the second reports "Idle"; with 10, ten polls report it and
            // the eleventh ends it.
            if (state_ == State::Reading && ++polls_ > readoutPolls_)
                state_ = State::Idle;
            // Indexed by the value of State, so a state added or moved in the enum needs the same
            // change here.
            constexpr const char* kStates[] = {"Idle", "EXPOSURE_in_PROGRESS", "EXPOSURE_COMPLETED",
                                               "READOUT_in_PROGRESS"};
            queue("CCDStatus", {"SUCCES", kStates[static_cast<int>(state_)]});
        }
    }

    int readoutPolls_;
    State state_ = State::Idle;
    ULONGLONG start_ = 0, end_ = 0;
    int32_t width_ = 0, height_ = 0;
    int polls_ = 0;
};

// Calls the console's handler from a thread of its own, as the console does, once `ready`.
class Interrupter {
public:
    template <typename Ready>
    explicit Interrupter(Ready ready)
        : thread_([this, ready] {
              // The condition is polled every 5 ms. When 20 seconds pass without it the handler is
              // called all the same, so a run that never reaches the expected point is still
              // interrupted and the test fails instead of hanging.
              const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
              while (!ready() && std::chrono::steady_clock::now() < giveUp)
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              // The return value tells whether the host took the event for itself. It does so
              // during a run, which is what the tests check through handled().
              handled_ = captureConsoleControl(CTRL_C_EVENT) != FALSE;
          })
    {}
    // The join also keeps alive everything the condition refers to: the tests capture their camera
    // and local variables by reference, and these are declared before the Interrupter and so
    // outlive it.
    ~Interrupter() { thread_.join(); }
    Interrupter(const Interrupter&) = delete;
    Interrupter& operator=(const Interrupter&) = delete;

    bool handled() const { return handled_; }   // once the thread has been joined

private:
    // Placed before the thread so that its initial value is set before the thread can store a
    // result into it.
    std::atomic<bool> handled_{false};
    std::thread thread_;
};

std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ignored;
    // Lists folders too, which is why the tests that block a path with a folder expect its ".part"
    // name in the result. A missing folder gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    // The order in which a directory is listed is not specified, so the names are sorted to allow
    // comparison with a fixed list. Expected lists must be in plain character order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// The reference case for the whole path: the report, the exact exposure command, the header cards,
// every sample and the files left in the folder. The later tests check only what differs from it.
TEST(CaptureHost, TakesAFrameThroughThePlugin)
{
    scriptCamera();
    // This camera has no hook to make its image, so the size set here must match the window and
    // binning the capture will ask for: the whole sensor, as no window is given.
    setImage(kWidth, kHeight);
    const CaptureRun run = capture({"--exposure", "0.5", "--output", freshFolder("frames"), "--name", "whole"});
    ASSERT_EQ(run.status, CaptureStatus::Done) << run.err;
    EXPECT_TRUE(contains(run.out, "Camera      Scripted Cam\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "Sensor      64 x 48 pixels of 7.4 x 7.4 um\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "Shutter     none\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "Cooling     temperature regulation\n")) << run.out;
    // The pattern is a smooth ramp: a light frame measured, and no star in it.
    EXPECT_TRUE(contains(run.out, "wrote frames\\whole.fits and frames\\whole.png: 0 stars\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "Done: whole in frames\n")) << run.out;
    // With no window or binning named, the command covers the whole sensor at binning 1. The 0.5 s
    // becomes 500, since the driver takes milliseconds.
    EXPECT_EQ(commandParameters("InitExposure"),
              "CCD# = 1|ClockMode = 1|Exposure  = 500|X1 = 1|X2 = 64|Y1 = 1|Y2 = 48|BinningX = 1|BinningY = 1|"
              "ShutterOpen = 1|");

    const std::string fits = readFile("frames\\whole.fits");
    ASSERT_FALSE(fits.empty());
    for (const char* card :
         {"INSTRUME= 'Scripted Cam'", "XPIXSZ  =                  7.4", "EXPTIME =                  0.5",
          "EXPOSURE=                  0.5", "SATURATE=                32767", "MJD-OBS ="})
        EXPECT_TRUE(contains(fits, card)) << card;
    // The camera regulates, but the plug-in's temperature is the same whatever the sensor's.
    EXPECT_FALSE(contains(fits, "CCD-TEMP")) << "no temperature that nobody measured";
    const std::vector<uint16_t> samples = fitsSamples(fits);
    // An assertion, because the loop below indexes the vector and would read past its end if the
    // file were shorter.
    ASSERT_GE(samples.size(), static_cast<std::size_t>(kWidth * kHeight));
    for (int32_t r = 1; r <= kHeight; ++r)
        for (int32_t c = 1; c <= kWidth; ++c)
            ASSERT_EQ(samples[(r - 1) * kWidth + (c - 1)], pattern(r, c)) << "row " << r << " column " << c;
    EXPECT_FALSE(readFile("frames\\whole.png").empty());
    EXPECT_EQ(filesIn("frames"), (std::vector<std::string>{"whole.fits", "whole.png"})) << "no temporary file stays";
}

TEST(CaptureHost, DarkWindowedBinnedFrame)
{
    // The scripted replies end the exposure at the first poll whatever its length, so the time
    // given below shows only in the command and the header.
    scriptCamera();
    // Columns 3 to 42 and rows 5 to 34 at binning 2: 20 x 15 cells.
    setImage(20, 15);
    const CaptureRun run = capture({"--dark", "--window", "3,5,42,34", "--binning", "2", "--exposure", "0.1",
                                    "--output", freshFolder("frames"), "--name", "dark"});
    ASSERT_EQ(run.status, CaptureStatus::Done) << run.err;
    EXPECT_EQ(commandParameters("InitExposure"),
              "CCD# = 1|ClockMode = 1|Exposure  = 100|X1 = 3|X2 = 42|Y1 = 5|Y2 = 34|BinningX = 2|BinningY = 2|"
              "ShutterOpen = 0|");
    // The run still succeeds: a camera without a shutter earns a warning on the error stream, and
    // the command carries ShutterOpen = 0 all the same.
    EXPECT_TRUE(contains(run.err, "no shutter")) << "a dark frame without a shutter is worth a warning";
    const std::string fits = readFile("frames\\dark.fits");
    EXPECT_TRUE(contains(fits, "NAXIS1  =                   20"));
    EXPECT_TRUE(contains(fits, "NAXIS2  =                   15"));
    EXPECT_TRUE(contains(fits, "IMAGETYP= 'Dark Frame'"));
    // The origin of the window counts binned pixels from 0. Column 3 gives (3 - 1) / 2 = 1 and row
    // 5 gives (5 - 1) / 2 = 2.
    EXPECT_TRUE(contains(fits, "XORGSUBF=                    1"));
    EXPECT_TRUE(contains(fits, "YORGSUBF=                    2"));
    const std::vector<uint16_t> samples = fitsSamples(fits);
    ASSERT_GE(samples.size(), 300u);
    EXPECT_EQ(samples[0], pattern(1, 1));
    // The last sample of the frame: row 15 and column 20 lie at index 14 * 20 + 19 = 299. Together
    // with the first one it shows that width and height were not exchanged.
    EXPECT_EQ(samples[299], pattern(15, 20));
}

TEST(CaptureHost, ShowsTheConfigurationWindowBeforeConnecting)
{
    scriptCamera();
    setImage(kWidth, kHeight);
    CaptureRun run;
    // Both start at -1, the value the closer reports for something it did not see, so a failure
    // message can tell a missing window from a wrong order.
    int commandsBefore = -1;
    int commonControls6 = -1;
    {
        // Must be built before the capture starts, which would otherwise wait at the window with
        // nobody to close it. The results are read inside the block because the closer ends with
        // it.
        ConfigWindowCloser closer;
        run = capture({"--config", "--exposure", "0.1", "--output", freshFolder("frames"), "--name", "configured"});
        commandsBefore = closer.commandsBeforeWindow();
        commonControls6 = closer.editFieldsOfCommonControls6();
    }
    EXPECT_EQ(commandsBefore, 0) << "the window comes before any driver command (-1: no window seen)";
    EXPECT_EQ(commonControls6, 1) << "the window's edit fields are of the common controls 6 that the tool's "
                                     "manifest asks for (0: user32's own; -1: no edit field seen)";
    EXPECT_EQ(run.status, CaptureStatus::Done) << run.err;
}

TEST(CaptureHost, ABiasIsTheShortestExposureWithTheShutterClosed)
{
    const ScriptedCamera camera;
    const CaptureRun run = capture({"--type", "bias", "--frames", "2", "--output", freshFolder("bias")});
    ASSERT_EQ(run.status, CaptureStatus::Done) << run.err;
    // Neither frame was given a time. The host fills in its shortest, 0.001 s, which reaches the
    // driver as 1 millisecond.
    const std::vector<std::string> exposures = allParameters("InitExposure");
    ASSERT_EQ(exposures.size(), 2u);
    for (const std::string& e : exposures)
        EXPECT_TRUE(contains(e, "Exposure  = 1|") && contains(e, "ShutterOpen = 0|")) << e;
    const std::string fits = readFile("bias\\bias_001.fits");
    EXPECT_TRUE(contains(fits, "IMAGETYP= 'Bias Frame'"));
    EXPECT_TRUE(contains(fits, "EXPTIME =                0.001"));
    EXPECT_TRUE(exists("bias\\bias_002.fits"));
    EXPECT_TRUE(contains(run.out, "Frames      2 bias of 0.001 s")) << run.out;
}

// Four steps make six exposures: two lights, one dark, two biases and one flat. The test looks at
// the same run from three sides: the driver's commands, the cards of the files and the report.
TEST(CaptureHost, APlanTakesItsStepsInOrderWithTheirOwnSettings)
{
    const ScriptedCamera camera;
    // The stream is a temporary that is destroyed at the end of the statement, so the plan is
    // written and closed before the capture opens it.
    std::ofstream("night.plan") << "# the four kinds of frame\n"
                                   "light 0.3 x2 object=\"M 42\" filter=L header=GAIN=139\n"
                                   "dark 0.3\n"
                                   "bias x2   # shortest exposure\n"
                                   "flat 0.2 bin2 filter=L\n";
    const CaptureRun run = capture({"--plan", "night.plan", "--observer", "A. Night", "--output", freshFolder("plan")});
    ASSERT_EQ(run.status, CaptureStatus::Done) << run.err;
    EXPECT_EQ(filesIn("plan"),
              (std::vector<std::string>{"bias_001.fits", "bias_001.png", "bias_002.fits", "bias_002.png",
                                        "dark_0.3s_001.fits", "dark_0.3s_001.png", "flat_L_0.2s_001.fits",
                                        "flat_L_0.2s_001.png", "light_L_0.3s_001.fits", "light_L_0.3s_001.png",
                                        "light_L_0.3s_002.fits", "light_L_0.3s_002.png"}));
    const std::vector<std::string> exposures = allParameters("InitExposure");
    ASSERT_EQ(exposures.size(), 6u);
    // The expected time and shutter of each exposure, in the order of the plan. Only the dark and
    // the bias frames keep the shutter closed.
    const char* const want[] = {"Exposure  = 300|", "Exposure  = 300|", "Exposure  = 300|",
                                "Exposure  = 1|",   "Exposure  = 1|",   "Exposure  = 200|"};
    const char* const shutter[] = {"ShutterOpen = 1|", "ShutterOpen = 1|", "ShutterOpen = 0|",
                                   "ShutterOpen = 0|", "ShutterOpen = 0|", "ShutterOpen = 1|"};
    for (std::size_t i = 0; i < exposures.size(); ++i) {
        EXPECT_TRUE(contains(exposures[i], want[i])) << "exposure " << i + 1 << ": " << exposures[i];
        EXPECT_TRUE(contains(exposures[i], shutter[i])) << "exposure " << i + 1 << ": " << exposures[i];
    }
    EXPECT_TRUE(contains(exposures[5], "BinningX = 2|")) << exposures[5];

    // The cards listed as absent show that settings belong to their own step: the dark follows a
    // light with an object and a gain and must carry neither. The observer comes from the command
    // line and so applies to every step.
    struct FileCards {
        const char* file;
        std::vector<const char*> cards;
        std::vector<const char*> absent;
    };
    const FileCards files[] = {
        {"plan\\light_L_0.3s_002.fits",
         {"IMAGETYP= 'Light Frame'", "OBJECT  = 'M 42    '", "FILTER  = 'L       '", "OBSERVER= 'A. Night'",
          "GAIN    =                  139"},
         {}},
        {"plan\\dark_0.3s_001.fits", {"IMAGETYP= 'Dark Frame'", "OBSERVER= 'A. Night'"}, {"OBJECT  =", "GAIN    ="}},
        {"plan\\bias_002.fits", {"IMAGETYP= 'Bias Frame'", "EXPTIME =                0.001"}, {}},
        {"plan\\flat_L_0.2s_001.fits",
         {"IMAGETYP= 'Flat Frame'", "FILTER  = 'L       '", "XBINNING=                    2",
          "NAXIS1  =                   32"},
         {}},
    };
    for (const FileCards& f : files) {
        const std::string fits = readFile(f.file);
        for (const char* card : f.cards)
            EXPECT_TRUE(contains(fits, card)) << f.file << ": " << card;
        for (const char* card : f.absent)
            EXPECT_FALSE(contains(fits, card)) << f.file << ": " << card;
    }
    // The flat's size follows from its binning: 64 / 2 by 48 / 2 is 32 x 24 pixels. The last name
    // in the closing line is the flat's, as the steps run in the order of the plan.
    for (const char* line :
         {"Step 1/4    2 light of 0.3 s", "Step 3/4    2 bias of 0.001 s",
          "Step 4/4    1 flat of 0.2 s, window 1,1,64,48, binning 2: 32 x 24 pixels",
          "step 3/4, frame 2/2: exposed 0.001 s", "Done: 6 frames, light_L_0.3s_001 to flat_L_0.2s_001 in plan"})
        EXPECT_TRUE(contains(run.out, line)) << line << "\n" << run.out;
}

TEST(CaptureHost, ABadPlanStopsTheRunBeforeTheCameraIsAsked)
{
    // The cases differ in how far the host gets: words, missing times, binnings and times are
    // judged without the camera, while a window needs the sensor's size. cameraOpened records that
    // line, and no case may reach an exposure.
    struct Case {
        const char* name;
        const char* plan;
        CaptureStatus want;
        const char* message;
        bool cameraOpened;
    };
    const Case cases[] = {
        {"a word that is no setting", "light 1 x2\ndark 1\nlight 1 gain=3\n", CaptureStatus::BadCommandLine,
         "bad.plan, plan line 3: unknown setting 'gain'", false},
        {"a dark without its time", "light 1\n\n# then\ndark x5\n", CaptureStatus::BadCommandLine,
         "bad.plan, plan line 4: a dark needs its exposure time", false},
        // The plug-in's fixed limits judge the binning and the time before the camera is opened.
        {"a binning the plug-in refuses", "light 1 x2\ndark 1\nlight 1 bin7\n", CaptureStatus::SettingRefused,
         "bad.plan, plan line 3: the camera refused the binning 7 (valid binnings: 1, 2 and 3)", false},
        {"a binning and a time refused", "light 1 bin7\ndark 60000\n", CaptureStatus::SettingRefused,
         "bad.plan, plan line 1: the camera refused the binning 7 (valid binnings: 1, 2 and 3)\n"
         "orvantelle-capture: bad.plan, plan line 2: the camera refused the exposure time 60000 s (it takes 0.001 "
         "to 50331.645 s)",
         false},
        // The window needs the sensor's size: once the camera is open, before any exposure.
        {"a window off the sensor", "light 1\nflat 1 window=1,1,64,49\n", CaptureStatus::SettingRefused,
         "bad.plan, plan line 2: the camera refused the window 1,1,64,49: it takes 1 <= X1 < X2 <= 64 and 1 <= Y1 < "
         "Y2 <= 48",
         true},
        // Every step the camera refuses is told at once.
        {"two steps refused", "light 1 window=1,1,65,48\nflat 1 window=1,1,64,49\n", CaptureStatus::SettingRefused,
         "bad.plan, plan line 1: the camera refused the window 1,1,65,48: it takes 1 <= X1 < X2 <= 64 and 1 <= Y1 < "
         "Y2 <= 48 (the sensor has 64 x 48 pixels)\n"
         "orvantelle-capture: bad.plan, plan line 2: the camera refused the window 1,1,64,49",
         true},
    };
    for (const Case& c : cases) {
        // A new camera for each case resets the driver's log, so the count of OPEN_Driver below
        // belongs to this case alone.
        const ScriptedCamera camera;
        std::ofstream("bad.plan", std::ios::trunc) << c.plan;
        const CaptureRun run = capture({"--plan", "bad.plan", "--output", freshFolder("badplan")});
        EXPECT_EQ(run.status, c.want) << c.name << ": " << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << c.name << ": " << run.err;
        EXPECT_EQ(camera.exposures, 0) << c.name << ": no exposure before every line is checked";
        // Exactly one opening where the sensor's size was needed and none otherwise. Opening the
        // camera twice would fail here as well.
        EXPECT_EQ(allParameters("OPEN_Driver").size(), c.cameraOpened ? 1u : 0u) << c.name;
        EXPECT_TRUE(filesIn("badplan").empty()) << c.name;
    }
    // A plan that cannot be read says why, in the system's words where it has them (the system's
    // text differs between Windows and Wine, its number does not).
    CreateDirectoryA("folder.plan", nullptr);
    const struct {
        const char* plan;
        const char* message;
        const char* reason;
    } unreadable[] = {
        {"no such.plan", "cannot read the plan no such.plan: ", " (error 2)\n"},
        {"folder.plan", "cannot read the plan folder.plan: it is a folder\n", ""},
    };
    // No camera is set up for these two: the plan is read before anything is asked of the driver.
    for (const auto& u : unreadable) {
        const CaptureRun run = capture({"--plan", u.plan, "--output", freshFolder("badplan")});
        EXPECT_EQ(run.status, CaptureStatus::BadCommandLine) << u.plan;
        EXPECT_TRUE(contains(run.err, u.message) && contains(run.err, u.reason)) << u.plan << ": " << run.err;
    }
}

TEST(CaptureHost, ANameWithoutNumberGetsOneForSeveralFrames)
{
    // Three frames under one fixed name would collide, so the host appends a number of three
    // digits and says so in the report.
    const ScriptedCamera camera;
    const CaptureRun run =
        capture({"--frames", "3", "--exposure", "0.1", "--name", "M42", "--output", freshFolder("named")});
    ASSERT_EQ(run.status, CaptureStatus::Done) << run.err;
    EXPECT_EQ(filesIn("named"),
              (std::vector<std::string>{"M42_001.fits", "M42_001.png", "M42_002.fits", "M42_002.png", "M42_003.fits",
                                        "M42_003.png"}));
    EXPECT_TRUE(contains(run.out, "note: the name M42 has no {n} and is used for 3 frames: they are M42_001 and on"))
        << run.out;
    for (const char* line : {"wrote named\\M42_001.fits", "wrote named\\M42_002.fits", "wrote named\\M42_003.fits"})
        EXPECT_TRUE(contains(run.out, line)) << line;
}

TEST(CaptureHost, AnExistingFileIsNeverReplacedUnasked)
{
    const ScriptedCamera camera;
    // Clearing alone would leave no folder to put the old preview in, so it is created again by
    // hand.
    freshFolder("kept");
    CreateDirectoryA("kept", nullptr);
    // A name without a number that exists: refused before the camera is opened.
    std::ofstream("kept\\whole.png") << "last night's preview";
    // Only the preview exists, not the FITS image. One of the two files is enough to refuse the
    // name, and the old file must come through untouched.
    const CaptureRun refused = capture({"--exposure", "0.1", "--output", "kept", "--name", "whole"});
    EXPECT_EQ(refused.status, CaptureStatus::WriteFailed);
    EXPECT_TRUE(contains(refused.err,
                         "kept\\whole.png exists: --overwrite replaces it, or give another --name or "
                         "--output"))
        << refused.err;
    EXPECT_EQ(camera.exposures, 0) << "found before the camera is opened";
    EXPECT_EQ(allParameters("OPEN_Driver").size(), 0u);
    EXPECT_EQ(readFile("kept\\whole.png"), "last night's preview");
    EXPECT_EQ(filesIn("kept"), std::vector<std::string>{"whole.png"});

    const CaptureRun replaced = capture({"--exposure", "0.1", "--output", "kept", "--name", "whole", "--overwrite"});
    ASSERT_EQ(replaced.status, CaptureStatus::Done) << replaced.err;
    // A PNG file starts with a byte that is not text, followed by the letters PNG, so the check
    // skips the first character. It shows that the old text was replaced by a real image.
    EXPECT_EQ(readFile("kept\\whole.png").substr(1, 3), "PNG");
    EXPECT_EQ(filesIn("kept").size(), 2u);

    // Numbered names go on after the folder's highest; --overwrite numbers from 1 again.
    freshFolder("kept");
    CreateDirectoryA("kept", nullptr);
    // Only the number 002 exists, and only as a preview. Numbering goes on after the highest
    // number found, so three frames become 003 to 005 and the free 001 is not filled.
    std::ofstream("kept\\light_0.1s_002.png") << "last night's preview";
    const CaptureRun added = capture({"--frames", "3", "--exposure", "0.1", "--output", "kept"});
    ASSERT_EQ(added.status, CaptureStatus::Done) << added.err;
    EXPECT_EQ(readFile("kept\\light_0.1s_002.png"), "last night's preview");
    EXPECT_EQ(filesIn("kept"),
              (std::vector<std::string>{"light_0.1s_002.png", "light_0.1s_003.fits", "light_0.1s_003.png",
                                        "light_0.1s_004.fits", "light_0.1s_004.png", "light_0.1s_005.fits",
                                        "light_0.1s_005.png"}));
    EXPECT_TRUE(contains(added.out,
                         "note: kept holds earlier frames of this name: the numbers go on with "
                         "light_0.1s_003\n"))
        << added.out;
    EXPECT_TRUE(contains(added.out,
                         "Numbers     light_0.1s_003 to light_0.1s_005, after light_0.1s_002 already in "
                         "the folder\n"))
        << added.out;
    // Now the numbers start at 1, so 001, 002 and 003 are written and the text file at 002 becomes
    // a real preview. Five numbers with two files each make the ten files expected below.
    const CaptureRun again = capture({"--frames", "3", "--exposure", "0.1", "--output", "kept", "--overwrite"});
    ASSERT_EQ(again.status, CaptureStatus::Done) << again.err;
    EXPECT_EQ(readFile("kept\\light_0.1s_002.png").substr(1, 3), "PNG");
    EXPECT_EQ(filesIn("kept").size(), 10u) << "001 to 003 written again, 004 and 005 left";
}

TEST(CaptureHost, AFileThatCannotBeWrittenKeepsTheFramesBeforeIt)
{
    const ScriptedCamera camera;
    freshFolder("stuck");
    // A folder where the second frame's temporary file would go: its creation fails, as on a
    // disk that refuses it.
    std::filesystem::create_directories("stuck\\light_0.1s_002.fits.part");
    // Frame 1 is complete before the trouble starts. The run must end with the write error, name
    // the lost frame, and still tell which frames it kept.
    const CaptureRun run = capture({"--frames", "3", "--exposure", "0.1", "--output", "stuck"});
    EXPECT_EQ(run.status, CaptureStatus::WriteFailed);
    EXPECT_TRUE(contains(run.err, "cannot write stuck\\light_0.1s_002.fits: ")) << run.err;
    EXPECT_TRUE(contains(run.err, "(error ")) << "the system's reason, with its number: " << run.err;
    EXPECT_TRUE(contains(run.err, "frame 2/3 is lost")) << run.err;
    EXPECT_TRUE(contains(run.err, "kept light_0.1s_001 in stuck")) << run.err;
    // The folder that blocked the write is still listed, as it belongs to the test. Nothing of
    // frame 2 or 3 appears beside it.
    EXPECT_EQ(filesIn("stuck"),
              (std::vector<std::string>{"light_0.1s_001.fits", "light_0.1s_001.png", "light_0.1s_002.fits.part"}));
    // Frame 3 may have begun while frame 2 was being written: then it is never written.
    EXPECT_GE(camera.exposures, 2);
    EXPECT_LE(camera.exposures, 3) << "no exposure after the failure is known";
    if (camera.exposures == 3) {
        EXPECT_TRUE(contains(run.err, "frame 3/3 is not written, as the run stops there")) << run.err;
    }
}

TEST(CaptureHost, AFileThatCannotBeWrittenStopsTheExposureInProgress)
{
    // Frame 1 is written while frame 2 exposes for 2 s: its failure stops that exposure, which
    // is not written, and the run ends there.
    const ScriptedCamera camera;
    freshFolder("halted");
    std::filesystem::create_directories("halted\\light_2s_001.fits.part");
    // The long exposure of 2 s gives the failed write time to be noticed while frame 2 is still
    // exposing, so the counts below can be exact where the test before had to allow a range.
    const CaptureRun run = capture({"--frames", "3", "--exposure", "2", "--json", "--output", "halted"});
    EXPECT_EQ(run.status, CaptureStatus::WriteFailed);
    EXPECT_TRUE(contains(run.err, "cannot write halted\\light_2s_001.fits: ")) << run.err;
    EXPECT_TRUE(contains(run.err, "frame 1/3 is lost")) << run.err;
    EXPECT_TRUE(contains(run.err, "frame 2/3: stop asked after")) << run.err;
    EXPECT_TRUE(contains(run.err, "frame 2/3 is not written, as the run stops there")) << run.err;
    EXPECT_EQ(camera.exposures, 2);
    EXPECT_EQ(camera.aborts, 1) << "the exposure in progress was stopped";
    EXPECT_EQ(run.out, "") << "no JSON record: no frame is in place";
    EXPECT_EQ(filesIn("halted"), std::vector<std::string>{"light_2s_001.fits.part"});
}

TEST(CaptureHost, APreviewThatCannotBeWrittenKeepsItsFrame)
{
    const ScriptedCamera camera;
    freshFolder("preview");
    std::filesystem::create_directories("preview\\light_0.1s_001.png.part");
    const CaptureRun run = capture({"--frames", "2", "--exposure", "0.1", "--json", "--output", "preview"});
    EXPECT_EQ(run.status, CaptureStatus::WriteFailed);
    EXPECT_TRUE(contains(run.err, "cannot write preview\\light_0.1s_001.png: ")) << run.err;
    EXPECT_TRUE(contains(run.err, "kept light_0.1s_001 in preview")) << "the FITS image is the frame: " << run.err;
    // The record is written although the run fails, since the FITS image is in place; the missing
    // preview shows as null. The doubled backslash in the path is the escape that JSON asks for.
    EXPECT_TRUE(contains(run.out, "{\"fits\": \"preview\\\\light_0.1s_001.fits\", \"png\": null, ")) << run.out;
    EXPECT_EQ(filesIn("preview"), (std::vector<std::string>{"light_0.1s_001.fits", "light_0.1s_001.png.part"}));
    // Frame 2 may have begun while frame 1 was being written: then it has no record, no file.
    EXPECT_LE(camera.exposures, 2);
    EXPECT_FALSE(contains(run.out, "light_0.1s_002")) << run.out;
    if (camera.exposures == 2) {
        EXPECT_TRUE(contains(run.err, "frame 2/2 is not written, as the run stops there")) << run.err;
    }
}

TEST(CaptureHost, AnEncoderThatThrowsMidFileLosesThatFileOnly)
{
    // An encoder may throw once part of its file is written (no memory for a large preview's
    // deflate, say): that file fails like any other write, its temporary file goes, and the
    // files before it stay in place and are reported so.
    struct Case {
        const char* name;
        // Compared with the position of each file in the list handed to writeFrameFiles, which
        // takes the FITS image before the preview.
        std::size_t throwingFile;   // 0: the FITS image, 1: the preview
        // A plain function pointer, which the lambdas of the table can become because they capture
        // nothing.
        void (*raise)();
        std::vector<std::string> written;
        const char* error;
    };
    const Case cases[] = {
        {"the preview runs out of memory",
         1,
         [] { throw std::bad_alloc(); },
         {"thrown\\light_001.fits"},
         "cannot write thrown\\light_001.png: not enough memory"},
        {"the preview's encoder gives up",
         1,
         [] { throw std::runtime_error("the deflate gave up"); },
         {"thrown\\light_001.fits"},
         "cannot write thrown\\light_001.png: the deflate gave up"},
        {"the FITS image runs out of memory",
         0,
         [] { throw std::bad_alloc(); },
         {},
         "cannot write thrown\\light_001.fits: not enough memory"},
    };
    for (const Case& c : cases) {
        freshFolder("thrown");
        CreateDirectoryA("thrown", nullptr);
        std::vector<FrameFileSource> files;
        for (const char* path : {"thrown\\light_001.fits", "thrown\\light_001.png"}) {
            // The list's size before the push is the index of the file about to be added, so
            // exactly one of the two sources is made to throw.
            const bool throws = files.size() == c.throwingFile;
            // Captured by value, because the source runs only later, inside writeFrameFiles, when
            // this turn of the loop is long over. It writes one block, may throw, and then writes
            // a second, so the exception meets a file that is already half written.
            files.push_back({path, [throws, raise = c.raise](const ByteSink& sink) {
                                 const std::vector<uint8_t> piece(kFitsBlockSize, 'x');
                                 // A sink that returns false could not take the bytes, and the
                                 // encoder passes that on instead of going on writing.
                                 if (!sink(piece))
                                     return false;
                                 if (throws)
                                     raise();
                                 return sink(piece);
                             }});
        }
        FrameWriteResult result;
        // An exception that escaped would end the whole test. Catching it here names the case at
        // fault and lets the others run.
        try {
            result = writeFrameFiles(files, false);
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": the encoder's exception left the write: " << e.what();
        }
        // If the FITS image fails, the preview after it is not written either, even though its own
        // encoder would have worked. If the preview fails, the FITS image stays.
        EXPECT_EQ(result.written, c.written) << c.name;
        EXPECT_EQ(result.error, c.error) << c.name;
        EXPECT_EQ(filesIn("thrown"),
                  c.written.empty() ? std::vector<std::string>{} : std::vector<std::string>{"light_001.fits"})
            << c.name << ": no temporary file stays";
        if (!c.written.empty()) {
            // Both blocks of the first file must have arrived: a total of two times kFitsBlockSize
            // characters, all of them 'x'.
            EXPECT_EQ(readFile("thrown\\light_001.fits"), std::string(2 * kFitsBlockSize, 'x')) << c.name;
        }
    }
}

TEST(CaptureHost, AnInterruptStopsTheExposureAndKeepsTheFramesBeforeIt)
{
    const ScriptedCamera camera;
    CaptureRun run;
    bool handled = false;
    {
        // Fires once the second exposure has begun. That one lasts 2 s and the condition is
        // checked every few milliseconds, so the interrupt falls inside the exposure, with frame 1
        // already read out.
        const Interrupter interrupter([&] { return camera.exposures >= 2; });
        run = capture({"--frames", "3", "--exposure", "2", "--output", freshFolder("stopped")});
        handled = interrupter.handled();
    }
    EXPECT_TRUE(handled);
    EXPECT_EQ(run.status, CaptureStatus::Interrupted) << run.err;
    EXPECT_EQ(camera.aborts, 1) << "PluginStopPose reached the camera";
    EXPECT_EQ(camera.exposures, 2) << "no exposure after the interrupt";
    EXPECT_TRUE(contains(run.err, "interrupted: the exposure of frame 2/3 was stopped, and nothing of it written"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "kept light_2s_001 in stopped")) << run.err;
    EXPECT_EQ(filesIn("stopped"), (std::vector<std::string>{"light_2s_001.fits", "light_2s_001.png"}));
    // The run has ended, so the handler must decline the event and leave it to the system, as a
    // program that kept it would no longer react to Ctrl+C.
    EXPECT_FALSE(captureConsoleControl(CTRL_C_EVENT)) << "outside a run the console's own handling stands";
}

TEST(CaptureHost, AnInterruptDuringTheReadoutKeepsTheWholeFrame)
{
    const ScriptedCamera camera(10);   // a readout of ten polls, a second
    CaptureRun run;
    {
        // Waits for the readout, not for the exposure: from there on there is nothing to abort and
        // the data are already on their way, so the host finishes this frame, writes it, and does
        // not start the next.
        const Interrupter interrupter([&] { return camera.readouts >= 1; });
        run = capture({"--frames", "2", "--exposure", "0.2", "--output", freshFolder("readout")});
    }
    EXPECT_EQ(run.status, CaptureStatus::Interrupted) << run.err;
    EXPECT_EQ(camera.aborts, 0) << "the exposure was over: nothing to stop";
    EXPECT_TRUE(contains(run.err, "interrupted: frame 1/2 was already read out and is kept")) << run.err;
    EXPECT_EQ(filesIn("readout"), (std::vector<std::string>{"light_0.2s_001.fits", "light_0.2s_001.png"}));
}

TEST(CaptureHost, JsonRecordsGoAloneToTheStandardOutput)
{
    const ScriptedCamera camera;
    const CaptureRun run = capture({"--frames", "2", "--exposure", "0.1", "--window", "3,5,42,34", "--binning", "2",
                                    "--json", "--output", freshFolder("json")});
    ASSERT_EQ(run.status, CaptureStatus::Done) << run.err;
    // With --json the standard output must hold one line for each frame and nothing else, so that
    // another program can read it line by line. The count of lines catches any stray report text.
    std::istringstream lines(run.out);
    std::vector<std::string> records;
    for (std::string line; std::getline(lines, line);)
        records.push_back(line);
    ASSERT_EQ(records.size(), 2u) << run.out;
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i + 1);
        EXPECT_TRUE(records[i].starts_with("{\"fits\": \"json\\\\light_0.1s_00" + n
                                           + ".fits\", \"png\": \"json\\\\light_0.1s_00" + n
                                           + ".png\", \"type\": \"light\", \"step\": 1, \"frame\": " + n))
            << records[i];
        EXPECT_TRUE(contains(records[i], "\"EXPTIME\": 0.1, \"binning\": 2, \"window\": [3, 5, 42, 34]")) << records[i];
        // The pattern's cells of a 20 x 15 frame: 41003 at row 1, column 1, up to 55060 at the last.
        EXPECT_TRUE(contains(records[i], "\"min\": 41003, ")) << records[i];
        EXPECT_TRUE(contains(records[i], "\"max\": 55060, \"stars\": 0, \"hfr\": null}")) << records[i];
    }
    EXPECT_TRUE(contains(run.err, "Camera      Scripted Cam")) << "the report goes to the standard error";
    EXPECT_TRUE(contains(run.err, "wrote json\\light_0.1s_002.fits"));
}

TEST(CaptureHost, EachFailureHasItsStatusAndMessage)
{
    // Each case names its script, its extra options, the library to load, and the status and
    // message that must come back. The script is a function, so that every case starts from newly
    // queued replies.
    struct Case {
        const char* name;
        void (*script)();
        std::vector<std::string> args;
        std::string plugin;
        CaptureStatus want;
        const char* message;
    };
    const Case cases[] = {
        {"plug-in not found",
         scriptCamera,
         {},
         "Z:\\no\\such\\PluginOrvantelle.dll",
         CaptureStatus::PluginUnusable,
         "cannot load Z:\\no\\such\\PluginOrvantelle.dll: "},
        // A library that is not the plug-in: the driver beside the program.
        {"export missing",
         scriptCamera,
         {},
         "CCD_Driver.dll",
         CaptureStatus::PluginUnusable,
         "has no export PluginShowCfgWindow"},
        {"open refused",
         [] {
             // The camera's usual replies are queued first and the refusal after them, for another
             // command, so only the opening fails.
             scriptCamera();
             queue("OPEN_Driver", {"FAILED", "no camera"});
         },
         {},
         PLUGIN_DLL_PATH,
         CaptureStatus::OpenFailed,
         "the camera did not open"},
        {"window off the sensor",
         scriptCamera,
         {"--window", "1,1,65,48"},
         PLUGIN_DLL_PATH,
         CaptureStatus::SettingRefused,
         "refused the window 1,1,65,48: it takes 1 <= X1 < X2 <= 64 and 1 <= Y1 < Y2 <= 48 (the sensor has 64 x 48 "
         "pixels)"},
        {"window of one pixel",
         scriptCamera,
         {"--window", "5,5,5,5"},
         PLUGIN_DLL_PATH,
         CaptureStatus::SettingRefused,
         "refused the window 5,5,5,5: it takes 1 <= X1 < X2 <= 64"},
        {"binning 0",
         scriptCamera,
         {"--binning", "0"},
         PLUGIN_DLL_PATH,
         CaptureStatus::SettingRefused,
         "refused the binning 0 (valid binnings: 1, 2 and 3)"},
        {"binning 9",
         scriptCamera,
         {"--binning", "9"},
         PLUGIN_DLL_PATH,
         CaptureStatus::SettingRefused,
         "refused the binning 9 (valid binnings: 1, 2 and 3)"},
        {"exposure below 0",
         scriptCamera,
         {"--exposure", "-1"},
         PLUGIN_DLL_PATH,
         CaptureStatus::SettingRefused,
         "refused the exposure time -1 s (it takes 0.001 to 50331.645 s)"},
        {"exposure above the longest",
         scriptCamera,
         {"--exposure", "50331.646"},
         PLUGIN_DLL_PATH,
         CaptureStatus::SettingRefused,
         "refused the exposure time 50331.646 s (it takes 0.001 to 50331.645 s)"},
        // The plug-in takes it, but the command would carry 0 milliseconds.
        {"exposure below a millisecond",
         scriptCamera,
         {"--exposure", "0.0004"},
         PLUGIN_DLL_PATH,
         CaptureStatus::SettingRefused,
         "the exposure time 0.0004 s is shorter than the camera's shortest (it takes 0.001 to 50331.645 s)"},
        {"window of less than one binned pixel",
         scriptCamera,
         {"--window", "1,1,3,3", "--binning", "4"},
         PLUGIN_DLL_PATH,
         CaptureStatus::SettingRefused,
         "holds no whole pixel at binning 4"},
        {"status poll failed",
         [] {
             // No status replies are left over from the usual script, so the very first poll gets
             // the failure.
             scriptCameraOnly();
             queue("CCDStatus", {"FAILED", "camera gone"});
         },
         {},
         PLUGIN_DLL_PATH,
         CaptureStatus::ReadoutFailed,
         "the camera's readout of frame 1/1 failed"},
        {"readout refused",
         [] {
             // The exposure runs normally here and only the start of the readout is refused. The
             // status and the message are the same as for a failed poll.
             scriptCamera();
             queue("StartReadoutCCD", {"FAILED", "no image"});
         },
         {},
         PLUGIN_DLL_PATH,
         CaptureStatus::ReadoutFailed,
         "the camera's readout of frame 1/1 failed"},
        {"output folder is a file",
         scriptCamera,
         {"--output", "a_file"},
         PLUGIN_DLL_PATH,
         CaptureStatus::WriteFailed,
         "cannot create the folder a_file"},
        {"folder under a file",
         scriptCamera,
         {"--output", "a_file\\frames"},
         PLUGIN_DLL_PATH,
         CaptureStatus::WriteFailed,
         "cannot create the folder a_file\\frames: a_file is a file, not a folder"},
        {"a drive that does not exist",
         scriptCamera,
         {"--output", "Q:\\night"},
         PLUGIN_DLL_PATH,
         CaptureStatus::WriteFailed,
         "cannot create the folder Q:\\night: there is no drive Q: ("},
    };
    // An ordinary file under a name that two of the cases use as an output folder or as the parent
    // of one.
    std::ofstream("a_file") << "not a folder";
    for (const Case& c : cases) {
        // Runs before each capture and resets the driver, so the command counts below belong to
        // this case.
        c.script();
        // The case's own options come last: a later option overrides an earlier one.
        std::vector<std::string> args = {"--exposure", "0.1", "--output", "failed", "--name", "frame"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The folder is shared by the cases and is not cleared, so an image left by an earlier run
        // of the tests would look like one written by this case.
        DeleteFileA("failed\\frame.fits");
        const CaptureRun run = capture(args, c.plugin);
        EXPECT_EQ(run.status, c.want) << c.name << ": " << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << c.name << ": " << run.err;
        if (c.args.size() == 2 && c.args[1] == "Q:\\night") {
            // Error 15 is the system's number for a drive that does not exist. The host checks the
            // output folder first, so the camera is not opened for a run that could not save
            // anything.
            EXPECT_TRUE(contains(run.err, " (error 15))")) << c.name << ": the system's reason: " << run.err;
            EXPECT_EQ(allParameters("OPEN_Driver").size(), 0u) << c.name << ": found before the camera is opened";
        }
        EXPECT_EQ(GetFileAttributesA("failed\\frame.fits"), INVALID_FILE_ATTRIBUTES)
            << c.name << ": no frame is written";
        if (c.want == CaptureStatus::SettingRefused) {
            EXPECT_TRUE(allParameters("InitExposure").empty()) << c.name << ": refused before any exposure";
            // Only the window waits for the camera's sensor size; the rest is the plug-in's.
            const bool window = std::find(c.args.begin(), c.args.end(), "--window") != c.args.end();
            // Options such as binning and exposure time are refused with no opening at all, while
            // a window case opens the camera exactly once to learn the sensor's size.
            EXPECT_EQ(allParameters("OPEN_Driver").size(), window ? 1u : 0u)
                << c.name << ": refused before the camera is opened unless the window needs it";
        }
        if (c.want == CaptureStatus::PluginUnusable && c.plugin != "CCD_Driver.dll") {
            // Error 126 is the system's number for a module it cannot find. A colon directly
            // before the bracket would mean that the system's text was left out. The other library
            // is excluded because it does load and fails later, at the missing export.
            EXPECT_TRUE(contains(run.err, "(error 126)") && !contains(run.err, ": (error"))
                << c.name << ": the system's text, then the number: " << run.err;
        }
    }
}

namespace {

// Splits output for comparison line by line. Empty lines in the middle are kept, and a line break
// at the very end adds no extra entry.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Files written by echo end their lines with a carriage return and a line feed, and
        // readFile does not translate them, so the return would otherwise stay at the end of each
        // line.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}   // namespace

TEST(CaptureHost, APlanWithEveryBadLineAndARepeatedSettingIsRefusedWhole)
{
    const ScriptedCamera camera;
    // Saved with a byte order mark, as some editors do; three bad lines, one a setting given twice.
    std::ofstream("lrgb.plan", std::ios::binary | std::ios::trunc) << "\xEF\xBB\xBFlight 0.1 filter=L\r\n"
                                                                      "light 0.1 filter=R filter=G\r\n"
                                                                      "lights 0.1\r\n"
                                                                      "dark x2\r\n";
    const CaptureRun run = capture({"--plan", "lrgb.plan", "--output", freshFolder("lrgb")});
    EXPECT_EQ(run.status, CaptureStatus::BadCommandLine) << run.err;
    for (const char* line : {"orvantelle-capture: lrgb.plan, plan line 2: filter is given twice in the line\n",
                             "orvantelle-capture: lrgb.plan, plan line 3: 'lights' is not a frame type",
                             "orvantelle-capture: lrgb.plan, plan line 4: a dark needs its exposure time"})
        EXPECT_TRUE(contains(run.err, line)) << line << "\n" << run.err;
    EXPECT_FALSE(contains(run.err, "plan line 1")) << "the line after the byte order mark is good: " << run.err;
    EXPECT_EQ(allParameters("OPEN_Driver").size(), 0u);
}

TEST(CaptureHost, ARepeatedPlanCyclesThroughItsStepsAndSaysHowLongItTakes)
{
    const ScriptedCamera camera;
    // A hex escape takes in every hex digit that follows. It ends here because 'r' is none; a plan
    // starting with "dark", "bias" or "flat" would need the literal split after the mark.
    std::ofstream("cycle.plan", std::ios::binary | std::ios::trunc) << "\xEF\xBB\xBFrepeat 2\n"
                                                                       "light 0.1 filter=L\n"
                                                                       "light 0.2 x2 filter=R\n";
    const CaptureRun run = capture({"--plan", "cycle.plan", "--json", "--output", freshFolder("cycle")});
    ASSERT_EQ(run.status, CaptureStatus::Done) << run.err;
    // Before the first exposure: what the run exposes and an estimate of how long it lasts.
    const std::string total =
        "Total       6 frames, 1 s of exposure; about 2 s in all (a guess until frames are taken: "
        "0.20 s a readout of 3072 samples, at 1 us a sample and the plug-in's polls of 0.1 s)\n";
    // The figures follow from the plan: two cycles of 0.1 + 0.2 + 0.2 s are 1 s over six frames,
    // and six readouts of 0.20 s bring it to 2.2 s, shown as about 2. The 3072 samples are 64 x
    // 48.
    ASSERT_TRUE(contains(run.err, total)) << run.err;
    EXPECT_LT(run.err.find(total), run.err.find("frame 1/1: ")) << run.err;
    EXPECT_TRUE(contains(run.err, "Repeat      the steps 2 times\n")) << run.err;
    const std::vector<std::string> exposures = allParameters("InitExposure");
    ASSERT_EQ(exposures.size(), 6u);
    // The whole list of steps is repeated, not each step by itself: one exposure of 100 ms and two
    // of 200 ms, and then the same again.
    const char* const ms[] = {"100", "200", "200", "100", "200", "200"};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_TRUE(contains(exposures[i], std::string("Exposure  = ") + ms[i] + "|")) << i << ": " << exposures[i];
    // The numbers go on through the cycles. The second step takes two frames in each, so its files
    // run from 001 to 004.
    EXPECT_EQ(filesIn("cycle"),
              (std::vector<std::string>{"light_L_0.1s_001.fits", "light_L_0.1s_001.png", "light_L_0.1s_002.fits",
                                        "light_L_0.1s_002.png", "light_R_0.2s_001.fits", "light_R_0.2s_001.png",
                                        "light_R_0.2s_002.fits", "light_R_0.2s_002.png", "light_R_0.2s_003.fits",
                                        "light_R_0.2s_003.png", "light_R_0.2s_004.fits", "light_R_0.2s_004.png"}));
    const std::vector<std::string> records = linesOf(run.out);
    ASSERT_EQ(records.size(), 6u) << run.out;
    // The fourth record is the first frame of the second cycle. Its step and frame count start
    // again at 1, and only the cycle tells it from the first record.
    EXPECT_TRUE(contains(records[3], "\"step\": 1, \"frame\": 1, \"cycle\": 2, \"filter\": \"L\", \"object\": null"))
        << records[3];
    EXPECT_TRUE(contains(run.err, "cycle 2/2, step 2/2, frame 2/2: exposed 0.2 s")) << run.err;
    EXPECT_TRUE(contains(run.err, " left of the run")) << "the progress says what is left: " << run.err;
}

TEST(CaptureHost, APauseBetweenFramesEndsAtAnInterrupt)
{
    const ScriptedCamera camera;
    const CaptureRun paused = capture(
        {"--frames", "2", "--exposure", "0.1", "--delay", "0.3", "--name", "p_{n}", "--output", freshFolder("paused")});
    ASSERT_EQ(paused.status, CaptureStatus::Done) << paused.err;
    // The pause stands between frames, so two frames have one pause, announced before the second.
    EXPECT_TRUE(contains(paused.out, "waiting 0.3 s before frame 2/2\n")) << paused.out;
    EXPECT_FALSE(contains(paused.out, "before frame 1/2")) << "no pause before the first frame";

    // The first frame's preview appears during the pause, which would last ten minutes.
    freshFolder("pausing");
    CaptureRun run;
    {
        // The preview is the second of a frame's two files, so once it exists the first frame is
        // complete and the host has only the pause before it. Without the interrupt the pause
        // would outlast the test by far.
        const Interrupter interrupter([] { return exists("pausing\\p_1.png"); });
        run =
            capture({"--frames", "2", "--exposure", "0.1", "--delay", "600", "--name", "p_{n}", "--output", "pausing"});
    }
    EXPECT_EQ(run.status, CaptureStatus::Interrupted) << run.err;
    EXPECT_TRUE(contains(run.err, "interrupted before frame 2/2")) << run.err;
    EXPECT_EQ(filesIn("pausing"), (std::vector<std::string>{"p_1.fits", "p_1.png"}));
}

TEST(CaptureHost, TheCommandAfterEachFrameFindsItsFilesInTheEnvironment)
{
    const ScriptedCamera camera;
    // The commands append to this file, so lines from an earlier run would be counted along with
    // the new ones.
    DeleteFileA("after.txt");
    const CaptureRun run = capture({"--frames", "3", "--exposure", "0.1", "--filter", "Ha", "--json", "--output",
                                    freshFolder("after"), "--after-frame",
                                    "echo %ORVANTELLE_FITS%>>after.txt& echo %ORVANTELLE_PNG%>>after.txt& echo "
                                    "%ORVANTELLE_FRAME_JSON%>>after.txt"});
    ASSERT_EQ(run.status, CaptureStatus::Done) << run.err;
    const std::vector<std::string> records = linesOf(run.out);
    ASSERT_EQ(records.size(), 3u) << run.out;
    std::vector<std::string> want;
    for (int n = 1; n <= 3; ++n) {
        want.push_back("after\\light_Ha_0.1s_00" + std::to_string(n) + ".fits");
        want.push_back("after\\light_Ha_0.1s_00" + std::to_string(n) + ".png");
        // The command must find in its environment the same text, character for character, that
        // the run prints as the frame's JSON record.
        want.push_back(records[static_cast<std::size_t>(n - 1)]);
    }
    EXPECT_EQ(linesOf(readFile("after.txt")), want) << "once a frame, in order, once its files are in place";

    // A command that fails is reported; with --after-frame-stops it ends the run there.
    const CaptureRun warned = capture({"--frames", "2", "--exposure", "0.1", "--name", "w_{n}", "--output",
                                       freshFolder("after"), "--after-frame", "exit 3"});
    EXPECT_EQ(warned.status, CaptureStatus::Done) << warned.err;
    EXPECT_TRUE(contains(warned.err, "warning: the command after frame 1/2 (w_1) failed with exit status 3"))
        << warned.err;
    EXPECT_TRUE(contains(warned.err, "warning: the command after frame 2/2 (w_2) failed with exit status 3"))
        << warned.err;
    // The exposure of 2 s makes sure that frame 2 is under way when the command after frame 1
    // fails, so the run has an exposure to stop.
    const CaptureRun stopped = capture({"--frames", "3", "--exposure", "2", "--name", "s_{n}", "--output",
                                        freshFolder("after"), "--after-frame", "exit 3", "--after-frame-stops"});
    EXPECT_EQ(stopped.status, CaptureStatus::HookFailed) << stopped.err;
    EXPECT_TRUE(contains(stopped.err,
                         "the command after frame 1/3 (s_1) failed with exit status 3: the run stops "
                         "there"))
        << stopped.err;
    EXPECT_TRUE(contains(stopped.err, "frame 2/3 is not written, as the run stops there")) << stopped.err;
    EXPECT_EQ(filesIn("after"), (std::vector<std::string>{"s_1.fits", "s_1.png"})) << "the frame itself is kept";
    // The same camera served all three runs of this test, so the total of one also shows that the
    // first two stopped nothing.
    EXPECT_EQ(camera.aborts, 1) << "the exposure in progress was stopped";
}

namespace {

// The build's sleeper under a name of these tests' own: the end-to-end test runs the sleeper too,
// in the same Wine prefix, and its processes must not count here.
constexpr char kBuiltSleeper[] = "capture_hook_sleeper.exe";
// The hook commands and the process count must use this same name. Counting the build's own name
// would take in sleepers started by another test program.
constexpr char kSleeper[] = "capture_hook_sleeper_in_process.exe";

// Replaces a copy left from before. The copy fails if that file is still in use, so tests assert
// the result before they rely on the sleeper.
bool sleeperInPlace() { return CopyFileA(kBuiltSleeper, kSleeper, FALSE) != FALSE; }

// The processes of the tests' hook command now running.
int sleeperProcesses()
{
    const UniqueKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32 entry{};
    // The size has to be filled in before the first call: Process32First fails without it, and the
    // count would be 0 whatever is running.
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Process32First(snapshot.get(), &entry); more; more = Process32Next(snapshot.get(), &entry)) {
        if (lstrcmpiA(entry.szExeFile, kSleeper) == 0)
            ++count;
    }
    return count;
}

// Those left once they had up to a second to end.
int sleepersLeft()
{
    // At most 20 waits of 50 ms. A process that was ended can stay in the list for a moment, so a
    // single look straight after the run could report it as left over.
    for (int tries = 0; tries < 20 && sleeperProcesses() > 0; ++tries)
        Sleep(50);
    return sleeperProcesses();
}

// A JSON record's DATE-OBS, in seconds of its day.
double dateObsSeconds(const std::string& record)
{
    const std::size_t at = record.find("\"DATE-OBS\": \"");
    // A record without the field gives -1, which no time of day can equal.
    if (at == std::string::npos)
        return -1;
    // 13 is the length of the key with its quotes, colon, space and opening quote; 11 skips a date
    // such as 2000-01-01 and the T. The 12 characters after that are the time, as in 21:04:05.250,
    // which comes to 75845.25 seconds.
    const std::string time = record.substr(at + 13 + 11, 12);   // after the date and 'T'
    return std::atoi(time.substr(0, 2).c_str()) * 3600.0 + std::atoi(time.substr(3, 2).c_str()) * 60.0
        + std::atof(time.substr(6).c_str());
}

double utcSecondsOfDay()
{
    // System time is UTC, the same scale as DATE-OBS, so the two can be compared whatever the time
    // zone of the machine.
    SYSTEMTIME now;
    GetSystemTime(&now);
    return now.wHour * 3600.0 + now.wMinute * 60.0 + now.wSecond + now.wMilliseconds / 1000.0;
}

}   // namespace

TEST(CaptureHost, ACommandBeforeEachFrameHoldsItsExposure)
{
    // Without the sleeper the command would fail at once, which only gives a warning by default,
    // and the test would then report wrong times instead of the real cause.
    ASSERT_TRUE(sleeperInPlace());
    const ScriptedCamera camera;
    const double start = utcSecondsOfDay();
    const CaptureRun run = capture({"--frames", "2", "--exposure", "0.5", "--json", "--output", freshFolder("held"),
                                    "--before-frame", std::string(kSleeper) + " sleep 3"});
    ASSERT_EQ(run.status, CaptureStatus::Done) << run.err;
    const std::vector<std::string> records = linesOf(run.out);
    ASSERT_EQ(records.size(), 2u) << run.out;
    EXPECT_GE(dateObsSeconds(records[0]) - start, 3.0) << "the first exposure waited for its command: " << records[0];
    // The command of the second frame starts only when the first exposure is over, so the distance
    // is at least 0.5 s of exposure and 3 s of sleep. A command run during the exposure would give
    // less.
    EXPECT_GE(dateObsSeconds(records[1]) - dateObsSeconds(records[0]), 3.5)
        << "frames at least the exposure and the command apart:\n"
        << run.out;
    EXPECT_TRUE(contains(run.err, "running the --before-frame command before frame 2/2")) << run.err;
}

TEST(CaptureHost, TheCommandsAroundTheFramesInTheirOrderWithTheFrameInTheirEnvironment)
{
    const ScriptedCamera camera;
    std::ofstream("hooks.plan") << "light 0.1 x2 filter=L object=\"M 42\"\n"
                                   "dark 0.2 bin2\n"
                                   "repeat 2\n";
    // Both files are appended to by the commands, so they have to be gone before the run.
    DeleteFileA("before.txt");
    DeleteFileA("after.txt");
    // Inherited values of the names must never reach a command: the dark has no object.
    SetEnvironmentVariableA("ORVANTELLE_OBJECT", "stale");
    const CaptureRun run = capture(
        {"--plan", "hooks.plan", "--output", freshFolder("hooks"), "--before-step",
         "echo %ORVANTELLE_HOOK% %ORVANTELLE_STEP%/%ORVANTELLE_STEPS% cycle %ORVANTELLE_CYCLE%/%ORVANTELLE_CYCLES% "
         "%ORVANTELLE_TYPE% %ORVANTELLE_FILTER% end>>before.txt",
         "--before-frame",
         "echo %ORVANTELLE_HOOK% %ORVANTELLE_STEP% %ORVANTELLE_FRAME%/%ORVANTELLE_FRAMES% %ORVANTELLE_TYPE% "
         "%ORVANTELLE_EXPOSURE% bin%ORVANTELLE_BINNING% %ORVANTELLE_OBJECT% end>>before.txt",
         "--after-frame",
         "echo %ORVANTELLE_HOOK% %ORVANTELLE_STEP% %ORVANTELLE_FRAME% %ORVANTELLE_CYCLE% end>>after.txt"});
    // Passing null removes the variable again. It is done before the assertion below, which leaves
    // the test when it fails and would let the stale value reach later tests.
    SetEnvironmentVariableA("ORVANTELLE_OBJECT", nullptr);
    ASSERT_EQ(run.status, CaptureStatus::Done) << run.err;
    std::vector<std::string> before, after;
    // Builds the expected lines for each of the two cycles: the step's command once, then one line
    // for each of its frames.
    for (const char* cycle : {"1", "2"}) {
        before.push_back(std::string("before-step 1/2 cycle ") + cycle + "/2 light L end");
        before.push_back("before-frame 1 1/2 light 0.1 bin1 M 42 end");
        before.push_back("before-frame 1 2/2 light 0.1 bin1 M 42 end");
        // The command interpreter leaves the name of an undefined variable standing as it was
        // typed. Seeing %ORVANTELLE_FILTER% in the output therefore proves that the variable was
        // not set for the dark.
        before.push_back(std::string("before-step 2/2 cycle ") + cycle + "/2 dark %ORVANTELLE_FILTER% end");
        before.push_back("before-frame 2 1/1 dark 0.2 bin2 %ORVANTELLE_OBJECT% end");
        for (const char* frame : {"1 1", "1 2", "2 1"})
            after.push_back(std::string("after-frame ") + frame + " " + cycle + " end");
    }
    EXPECT_EQ(linesOf(readFile("before.txt")), before) << "a step's command once as it begins, each cycle";
    EXPECT_EQ(linesOf(readFile("after.txt")), after);
    // Two lights and one dark in each of two cycles are six frames, each with a FITS image and a
    // preview.
    EXPECT_EQ(filesIn("hooks").size(), 12u);
}

TEST(CaptureHost, AFailedCommandBeforeAFrameWarnsOrStopsTheRun)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        CaptureStatus status;
        const char* message;
        // How many frames were exposed before the run ended. Every one of them must also have been
        // written, so the number of files is derived from it.
        int exposures;
    };
    const Case cases[] = {
        {"a failed --before-frame",
         {"--before-frame", "exit 4"},
         CaptureStatus::Done,
         "orvantelle-capture: warning: the command before frame 2/2 failed with exit status 4\n",
         2},
        {"a failed --before-frame with its stop switch",
         {"--before-frame", "exit 4", "--before-frame-stops"},
         CaptureStatus::HookFailed,
         "orvantelle-capture: the command before frame 1/2 failed with exit status 4: the run stops there\n",
         0},
        {"the second --before-frame failed, with the stop switch",
         {"--before-frame", "if %ORVANTELLE_FRAME%==2 exit 6", "--before-frame-stops"},
         CaptureStatus::HookFailed,
         "the command before frame 2/2 failed with exit status 6: the run stops there\n",
         1},
        {"a failed --before-step",
         {"--before-step", "exit 5"},
         CaptureStatus::Done,
         "orvantelle-capture: warning: the command before step 1/1 failed with exit status 5\n",
         2},
        {"a failed --before-step with its stop switch",
         {"--before-step", "exit 5", "--before-step-stops"},
         CaptureStatus::HookFailed,
         "the command before step 1/1 failed with exit status 5: the run stops there\n",
         0},
        {"the stop switch of another command",
         {"--before-frame", "exit 4", "--after-frame", "exit 0", "--after-frame-stops"},
         CaptureStatus::Done,
         "warning: the command before frame 1/2 failed",
         2},
    };
    // A failed command by itself does not cost a frame: only the switch of the same command stops
    // the run. The last case shows that the switch of the command after a frame leaves the one
    // before it at a warning.
    for (const Case& c : cases) {
        const ScriptedCamera camera;
        std::vector<std::string> args = {"--frames", "2",     "--exposure", "0.1",
                                         "--name",   "f_{n}", "--output",   freshFolder("failing")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CaptureRun run = capture(args);
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << c.what << ": " << run.err;
        EXPECT_EQ(camera.exposures, c.exposures) << c.what;
        EXPECT_EQ(filesIn("failing").size(), static_cast<std::size_t>(2 * c.exposures)) << c.what;
    }
}

TEST(CaptureHost, AnInterruptEndsAHungCommandWithItsProcessesAndThenTheRun)
{
    struct Case {
        const char* option;
        const char* message;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"--before-step",
         "interrupted: the command before step 1/1 was ended by the interrupt, with every process it "
         "started",
         {}},
        {"--before-frame", "interrupted: the command before frame 1/1 was ended by the interrupt", {}},
        {"--after-frame", "the command after frame 1/1 (h_1) was ended by the interrupt", {"h_1.fits", "h_1.png"}},
    };
    ASSERT_TRUE(sleeperInPlace());
    for (const Case& c : cases) {
        // The condition below waits for two sleepers. One left from before would count towards
        // them and let the interrupt come too early.
        ASSERT_EQ(sleeperProcesses(), 0) << c.option << ": a sleeper of an earlier run is still there";
        const ScriptedCamera camera;
        CaptureRun run;
        // Written by the Interrupter's thread and read by this one, hence atomic. It stays 0 if
        // the processes never appear, which the check further down reports.
        std::atomic<double> sent{0};
        double returned = 0;
        {
            // The command interpreter's child and grandchild both running: a tree to end.
            const Interrupter interrupter([&] {
                // Two processes must be running, so that the interrupt has to end the grandchild
                // as well as the process started directly. The time is noted just before the
                // handler is called.
                if (sleeperProcesses() < 2)
                    return false;
                sent = utcSecondsOfDay();
                return true;
            });
            run = capture({"--exposure", "0.1", "--name", "h_{n}", "--output", freshFolder("hung"), c.option,
                           std::string(kSleeper) + " tree 60"});
            returned = utcSecondsOfDay();
        }
        EXPECT_EQ(run.status, CaptureStatus::Interrupted) << c.option << ": " << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << c.option << ": " << run.err;
        EXPECT_GT(sent.load(), 0) << c.option << ": the command's processes never appeared";
        // The sleepers would go on for a minute, so a return within 2 seconds can only mean that
        // the run ended them and did not wait for them.
        EXPECT_LT(returned - sent, 2.0) << c.option << ": the run ended long after the interrupt";
        EXPECT_EQ(sleepersLeft(), 0) << c.option << ": a process of the command outlived it";
        // Only the command after a frame finds the files already in place; the commands before the
        // step and before the frame end the run with an empty folder.
        EXPECT_EQ(filesIn("hung"), c.files) << c.option;
    }
}

namespace {

// The FITS images of each filter in a folder: "L 4, R 2".
std::string framesByFilter(const std::string& folder)
{
    int l = 0, r = 0;
    for (const std::string& name : filesIn(folder)) {
        // The length is tested first, because the subtraction would wrap around for a name shorter
        // than the ending. Names such as "x.fits.part" do not end in .fits and are not counted.
        if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".fits") != 0)
            continue;
        l += contains(name, "_L_") ? 1 : 0;
        r += contains(name, "_R_") ? 1 : 0;
    }
    return "L " + std::to_string(l) + ", R " + std::to_string(r);
}

}   // namespace

TEST(CaptureHost, AResumedPlanEndsWithExactlyItsFramesWhereverTheRunStopped)
{
    std::ofstream("resume.plan") << "light 0.3 x2 filter=L\n"
                                    "light 0.3 filter=R\n"
                                    "repeat 2\n";
    // The same plan and folder as the stopped run, with --resume added. It is used again further
    // down for the finished folder and for the changed plan.
    const std::vector<std::string> resume = {"--plan", "resume.plan", "--resume", "--output", "resumed"};
    // Stopped during each of the six exposures in turn, then run again with --resume.
    for (int stopAt = 1; stopAt <= 6; ++stopAt) {
        const std::string at = "stopped in exposure " + std::to_string(stopAt);
        freshFolder("resumed");
        {
            // This camera lives in a block of its own, so that it has given up the driver's hook
            // before the camera of the second run sets one.
            const ScriptedCamera camera;
            const Interrupter interrupter([&] { return camera.exposures >= stopAt; });
            const CaptureRun stopped = capture({"--plan", "resume.plan", "--output", "resumed"});
            ASSERT_EQ(stopped.status, CaptureStatus::Interrupted) << at << ": " << stopped.err;
        }
        const ScriptedCamera camera;
        const CaptureRun run = capture(resume);
        ASSERT_EQ(run.status, CaptureStatus::Done) << at << ": " << run.err;
        EXPECT_EQ(framesByFilter("resumed"), "L 4, R 2") << at;
        // The stopped exposure is not written, so a stop in exposure 4 leaves 3 frames and the
        // second run takes the other 3.
        EXPECT_EQ(camera.exposures, 6 - (stopAt - 1)) << at << ": only the missing frames are taken";
        EXPECT_TRUE(contains(run.out, "Resume      " + std::to_string(stopAt - 1) + " of 6 frames already in resumed"))
            << at << ": " << run.out;
    }
    // Complete: nothing is taken, the camera not even opened.
    {
        const ScriptedCamera camera;
        const CaptureRun run = capture(resume);
        EXPECT_EQ(run.status, CaptureStatus::Done) << run.err;
        EXPECT_TRUE(contains(run.out,
                             "Resume      6 of 6 frames already in resumed: step 1/2 4 of 4, step 2/2 2 of 2; "
                             "nothing left to take\nDone: nothing to take"))
            << run.out;
        EXPECT_EQ(camera.exposures, 0);
        EXPECT_EQ(allParameters("OPEN_Driver").size(), 0u) << "the camera is not opened for nothing";
    }
    // A plan changed since: each step resumes by the frames its name has.
    std::ofstream("resume.plan") << "light 0.3 x3 filter=L\n"
                                    "light 0.3 filter=R\n"
                                    "repeat 2\n";
    // The first step now wants 3 frames in each of 2 cycles, 6 in all, and 4 are there; the second
    // has its 2. So 2 exposures remain, both with the filter L.
    const ScriptedCamera camera;
    const CaptureRun run = capture(resume);
    EXPECT_EQ(run.status, CaptureStatus::Done) << run.err;
    EXPECT_EQ(framesByFilter("resumed"), "L 6, R 2");
    EXPECT_EQ(camera.exposures, 2);
    EXPECT_TRUE(contains(run.out,
                         "Resume      6 of 8 frames already in resumed: step 1/2 4 of 6, step 2/2 2 of 2; 2 "
                         "to take"))
        << run.out;
}

TEST(CaptureHost, AResumeRefusesANameThatTellsEachFrameByItsTime)
{
    const ScriptedCamera camera;
    // Resuming works by counting the files that fit a step's name. With the time in the name there
    // is no fixed set to count against, so the combination is refused as a command line error.
    const CaptureRun run = capture({"--resume", "--name", "{type}_{time}", "--output", freshFolder("timed")});
    EXPECT_EQ(run.status, CaptureStatus::BadCommandLine) << run.err;
    EXPECT_TRUE(contains(run.err,
                         "--resume counts a step's frames by their names, and {time} in {type}_{time} names "
                         "each apart"))
        << run.err;
    EXPECT_EQ(camera.exposures, 0);
}

TEST(CaptureHost, TheFirstExposureWaitsForTheStartTime)
{
    const ScriptedCamera camera;
    // The local clock a few seconds ahead, and the same moment in UTC, as DATE-OBS is.
    SYSTEMTIME local, utc;
    GetLocalTime(&local);
    GetSystemTime(&utc);
    const int ahead = 4;
    // The remainder carries the start past midnight: 23:59:58 plus 4 seconds is 86402, which
    // becomes 2 and is written as 00:00:02.
    const int localStart = (local.wHour * 3600 + local.wMinute * 60 + local.wSecond + ahead) % 86400;
    const double utcStart = utc.wHour * 3600.0 + utc.wMinute * 60.0 + utc.wSecond + ahead;
    char clock[16];
    // Seconds of the day become hours, minutes and seconds: 3725 gives 01:02:05.
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", localStart / 3600, localStart / 60 % 60, localStart % 60);
    const CaptureRun run =
        capture({"--exposure", "0.1", "--json", "--start-at", clock, "--output", freshFolder("start")});
    ASSERT_EQ(run.status, CaptureStatus::Done) << run.err;
    const std::vector<std::string> records = linesOf(run.out);
    ASSERT_EQ(records.size(), 1u) << run.out;
    // Local time and UTC are read one after the other, so the start can be given in local time and
    // checked against the record in UTC. The fraction of the second is dropped from both.
    EXPECT_GE(dateObsSeconds(records[0]), utcStart) << "not before " << clock << ": " << records[0];
    EXPECT_LT(dateObsSeconds(records[0]), utcStart + 2) << "not long after " << clock << ": " << records[0];
    EXPECT_TRUE(contains(run.err, std::string("waiting for ") + clock + ": ")) << run.err;
}

TEST(CaptureHost, TheWaitForTheStartEndsAtAnInterruptAndANightThatNeverComesIsRefused)
{
    {
        const ScriptedCamera camera;
        CaptureRun run;
        double sent = 0, returned = 0;
        {
            const auto begun = std::chrono::steady_clock::now();
            const Interrupter interrupter([&] {
                // Gives the run two seconds to get into its wait before the interrupt is sent.
                // There is no frame or file to look for at this point, so the clock has to serve
                // as the condition.
                if (std::chrono::steady_clock::now() - begun < std::chrono::seconds(2))
                    return false;
                sent = utcSecondsOfDay();
                return true;
            });
            run = capture({"--exposure", "0.1", "--start-at", "sun=-18", "--site-lat", "0", "--site-long", "0",
                           "--output", freshFolder("start")});
            returned = utcSecondsOfDay();
        }
        // Sun at -18 degrees at the equator: within a day, never within the two seconds.
        EXPECT_EQ(run.status, CaptureStatus::Interrupted) << run.err;
        EXPECT_TRUE(contains(run.err, "interrupted while waiting for the sun below -18 degrees at ")) << run.err;
        EXPECT_LT(returned - sent, 1.0) << "the countdown ends at once";
        EXPECT_EQ(camera.exposures, 0);
    }
    const ScriptedCamera camera;
    // The sun's lowest height at this latitude is about 48.85 - 23.44 - 90 = -64.6 degrees, at
    // midnight in midwinter. A start at -89 would be waited for in vain, so it is refused as a
    // command line error.
    const CaptureRun never = capture({"--exposure", "0.1", "--start-at", "sun=-89", "--site-lat", "48.85",
                                      "--site-long", "2.35", "--output", freshFolder("start")});
    EXPECT_EQ(never.status, CaptureStatus::BadCommandLine) << never.err;
    EXPECT_TRUE(contains(never.err, "--start-at sun=-89: the sun does not go below -89 degrees")) << never.err;
    EXPECT_EQ(allParameters("OPEN_Driver").size(), 0u) << "refused before the camera is opened";
}

TEST(CaptureHost, ACameraThatDoesNotOpenSaysWhyAsFarAsItCanBeKnown)
{
    struct Case {
        // Written into the plug-in's settings as its Debug switch. With it on, the host can quote
        // the reason from the plug-in's trace; with it off, it can only say where to look.
        const char* debug;
        const char* message;
    };
    const Case cases[] = {
        {"True",
         "the camera did not open: the plug-in's trace says \"OPEN_Driver Failed\": the driver did not reach "
         "the camera interface: --config sets its address"},
        // Without a trace: that the driver loads, and where the reason would be found.
        {"False",
         "the camera did not open: the driver CCD_Driver.dll did not reach the camera; is the camera "
         "interface reachable? --config sets its address, and its Debug switch makes the plug-in write the "
         "reason in SpyOrvantelle.log"},
    };
    for (const Case& c : cases) {
        // The settings are written before the capture so that its plug-in starts with them. The
        // driver's refusal is the same in both cases, so any difference in the message comes from
        // the switch.
        TestSettings settings;
        settings.debug = c.debug;
        writeSettings(settings);
        scriptCamera();
        queue("OPEN_Driver", {"FAILED", "no camera"});
        const CaptureRun run = capture({"--exposure", "0.1", "--output", freshFolder("closed")});
        EXPECT_EQ(run.status, CaptureStatus::OpenFailed) << c.debug;
        EXPECT_TRUE(contains(run.err, c.message)) << c.debug << ": " << run.err;
    }
    // Leaves the settings with the trace switched off, so that it does not stay on for whatever
    // uses them next.
    TestSettings quiet;
    quiet.debug = "False";
    writeSettings(quiet);
}
}   // namespace orvantelle
