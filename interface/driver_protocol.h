#pragma once
// The driver's text protocol in one table: the commands and the spelling of each parameter, the
// statuses, the camera states and the reply keys, the byte order of the samples, and the lines
// the plug-in's trace writes around its exchanges (which stored traces hold and the replay reads
// back). The plug-in builds its commands and judges the replies from it, the simulator answers
// from it, the replay reads from it. No Windows header.
//
// A command is its name and its parameters, each "key", "=", value, with the blanks that each
// parameter's spelling fixes ("CCD# = 1", "ParamSetup1= 192", "ParamSetup6=TRUE", "Exposure  =
// 2500"). A driver finds a parameter by its key, whatever the blanks; a reply's data texts are
// "key = value", and a key is found anywhere in a reply text.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvantelle {

struct DriverBlock;

namespace protocol {

// The text without the characters of codes 0 to 32 at either end.
constexpr std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32)
        text.remove_suffix(1);
    return text;
}

// ---- Commands --------------------------------------------------------------------------------

// A command's name (slot 1 of the command block), the line the plug-in's trace writes when the
// driver refuses it, and how its reply status is judged.
struct Command {
    const char* name;
    const char* refusalLine;           // null: a refusal writes no line of its own (the polls)
    bool onlySuccessAccepts = false;   // "SUCCES" alone accepts it; else anything but "FAILED"
};

inline constexpr Command kGetDriverInfos{"GetDriverCCD_DLLinfos", "GetDriverCCD_DLLinfos Failed"};
inline constexpr Command kOpenDriver{"OPEN_Driver", "OPEN_Driver Failed"};
inline constexpr Command kGetCcdInfos{"GetCCD_infos", "GetCCD_infos Failed"};
inline constexpr Command kGetClockModes{"GetClockModes", "GetClockModes Failed"};
inline constexpr Command kInitExposure{"InitExposure", "InitExposure Failed"};
// "Eposure": the plug-in has always written its refusal so, and every stored trace holds it.
inline constexpr Command kAbortExposure{"AbortExposure", "AbortEposure Failed"};
inline constexpr Command kCcdStatus{"CCDStatus", nullptr, true};
inline constexpr Command kStartReadout{"StartReadoutCCD", "StartReadoutCCD Failed"};

inline constexpr const Command* kCommands[] = {&kGetDriverInfos, &kOpenDriver,    &kGetCcdInfos, &kGetClockModes,
                                               &kInitExposure,   &kAbortExposure, &kCcdStatus,   &kStartReadout};

// The command of that name, or null.
const Command* commandNamed(std::string_view name);

// ---- Parameters ------------------------------------------------------------------------------

// A parameter as the plug-in writes it: its spelling, the value follows. A driver finds it by
// its key: the spelling up to the "=", without blanks.
struct Parameter {
    const char* spelling;
    constexpr std::string_view key() const
    {
        const std::string_view text(spelling);
        return trimBlanks(text.substr(0, text.find('=')));
    }
};

inline constexpr Parameter kCcdNumber{"CCD# = "};
inline constexpr Parameter kClockMode{"ClockMode = "};
// "OPEN_Driver": the address's four numbers, the port, the driver's own debug log, the
// shutter's inversion, the read speed. The "=" follows the key without a blank; the two
// switches have no blank on either side.
inline constexpr Parameter kSetupAddress[4] = {
    {"ParamSetup1= "}, {"ParamSetup2= "}, {"ParamSetup3= "}, {"ParamSetup4= "}};
inline constexpr Parameter kSetupPort{"ParamSetup5= "};
inline constexpr Parameter kSetupDebug{"ParamSetup6="};
inline constexpr Parameter kSetupInvertShutter{"ParamSetup7="};
inline constexpr Parameter kSetupReadSpeed{"ParamSetup8= "};
// "InitExposure": the milliseconds (two blanks before the "="), the window, the binning, the shutter.
inline constexpr Parameter kExposure{"Exposure  = "};
inline constexpr Parameter kX1{"X1 = "};
inline constexpr Parameter kX2{"X2 = "};
inline constexpr Parameter kY1{"Y1 = "};
inline constexpr Parameter kY2{"Y2 = "};
inline constexpr Parameter kBinningX{"BinningX = "};
inline constexpr Parameter kBinningY{"BinningY = "};
inline constexpr Parameter kShutterOpen{"ShutterOpen = "};   // 1 open, 0 closed
// "StartReadoutCCD": the buffer's address, its 32 bits as a signed number.
inline constexpr Parameter kImageAddress{"ImageAddress = "};

// The fixed texts: the interface has one camera, and its clock mode is always the first.
inline constexpr char kCcdNumberOne[] = "CCD# = 1";
inline constexpr char kClockModeOne[] = "ClockMode = 1";
static_assert(std::string_view(kCcdNumberOne).starts_with(kCcdNumber.spelling));
static_assert(std::string_view(kClockModeOne).starts_with(kClockMode.spelling));

// A switch's values, in a command ("ParamSetup6=TRUE") and in a reply's flags alike.
inline constexpr char kTrue[] = "TRUE";
inline constexpr char kFalse[] = "FALSE";

// ---- Replies ---------------------------------------------------------------------------------

// Reply slot 1. "FAILED" refuses any command but "CCDStatus", which only "SUCCES" accepts.
inline constexpr char kSucceeded[] = "SUCCES";
inline constexpr char kFailed[] = "FAILED";

// "CCDStatus": the camera's state in reply slot 2.
inline constexpr int32_t kCameraStateSlot = 2;
inline constexpr char kStateIdle[] = "Idle";
inline constexpr char kStateExposing[] = "EXPOSURE_in_PROGRESS";
inline constexpr char kStateExposureCompleted[] = "EXPOSURE_COMPLETED";
inline constexpr char kStateReadingOut[] = "READOUT_in_PROGRESS";

// "GetCCD_infos": the name, two flags, the pixel size in nanometres.
inline constexpr std::string_view kInfoName = "InfoCCD_NAME";
inline constexpr std::string_view kInfoTempRegulation = "InfoCCD_HasRegulationTempCaps";
inline constexpr std::string_view kInfoShutter = "InfoCCD_HasEmbeddedShutter";
inline constexpr std::string_view kInfoPixelSizeX = "InfoCCD_PixelsSizeX";
inline constexpr std::string_view kInfoPixelSizeY = "InfoCCD_PixelsSizeY";
// "GetClockModes": the sensor's size in pixels.
inline constexpr std::string_view kWidthPixels = "WidthPixels";
inline constexpr std::string_view kHeightPixels = "HeightPixels";
// "AbortExposure": the milliseconds actually exposed.
inline constexpr std::string_view kTimeDone = "TimeDone";

// ---- The image -------------------------------------------------------------------------------

// The driver writes each 16-bit sample with its two bytes the other way round to the host's
// cell: byte i of a cell (0 the low one, first in memory) is byte kSampleByteOfCellByte[i] of the
// sample. Everything that turns samples into cells follows this one table, the plug-in's copy
// kernels included (their shifts and shuffle masks are made from it).
inline constexpr uint8_t kSampleByteOfCellByte[2] = {1, 0};

// Byte i of a 16-bit value, 0 the low one.
constexpr uint16_t byteOf(uint16_t value, unsigned i) { return static_cast<uint16_t>((value >> (8 * i)) & 0xFF); }

// A driver's sample as the host's cell. The table is its own inverse (two bytes that trade
// places, or stay), so the same exchange also turns a host's value into a driver's sample.
constexpr uint16_t exchangeSampleBytes(uint16_t sample)
{
    return static_cast<uint16_t>(byteOf(sample, kSampleByteOfCellByte[0])
                                 | byteOf(sample, kSampleByteOfCellByte[1]) << 8);
}
static_assert(kSampleByteOfCellByte[0] != kSampleByteOfCellByte[1] && kSampleByteOfCellByte[0] < 2
                  && kSampleByteOfCellByte[1] < 2,
              "each byte of a cell comes from a byte of its own of the sample");
static_assert(exchangeSampleBytes(exchangeSampleBytes(0x1234)) == 0x1234, "the exchange is its own inverse");

// ---- The plug-in's trace -------------------------------------------------------------------

// The lines around each exchange: "Send <command>", "Number of Param Out = <n>", and
// "ParamOut<i> = <reply text i + 1>".
inline constexpr std::string_view kSendLine = "Send ";
inline constexpr std::string_view kCountLine = "Number of Param Out = ";
inline constexpr std::string_view kReplyLine = "ParamOut";
inline constexpr std::string_view kReplyLineInfix = " = ";
// After an accepted "AbortExposure": "TimeDone = <seconds> s.", or the value it could not read.
inline constexpr std::string_view kTimeDoneLine = "TimeDone = ";
inline constexpr std::string_view kTimeDoneLineEnd = " s.";
inline constexpr std::string_view kTimeDoneRefusedLine = "TimeDone value refused: ";
// The first line of every PluginOpen, as the driver's library loads or not.
inline constexpr char kDriverLoadedLine[] = "CCD_Driver Loaded";
inline constexpr char kDriverNotLoadedLine[] = "Error loading CCD_Driver";
// A fault in the driver's call, taken as its "FAILED": "<prefix><command>: exception ...".
inline constexpr std::string_view kDriverFaultLine = "CCD_Driver faulted in ";

// ---- Reading and writing texts ---------------------------------------------------------------

// "key = value", as the data texts of a reply read.
std::string keyValue(std::string_view key, std::string_view value);
std::string keyValue(std::string_view key, int64_t value);

// The texts of a command block as a driver reads them: slots 1 to n (n taken within 0 to 100),
// a null slot as the empty text; nothing for a null block. They point into the block.
std::vector<std::string_view> commandWords(const DriverBlock* command);

// The trimmed value of the first parameter whose trimmed key (the text before its first "=")
// equals `key` exactly; none when no parameter has that key or the parameter holds no "=".
std::optional<std::string_view> findParameter(std::span<const std::string_view> parameters, std::string_view key);
inline std::optional<std::string_view> findParameter(std::span<const std::string_view> parameters,
                                                     const Parameter& parameter)
{
    return findParameter(parameters, parameter.key());
}

// A whole text that is an optional "-" or "+" and one or more decimal digits, within the range
// of a signed 64-bit number. Anything else (blanks included) is refused.
std::optional<int64_t> parseDecimal(std::string_view text);

// Decimal digits only, within 0 .. 2^64 - 1.
std::optional<uint64_t> parseUnsigned(std::string_view text);

}   // namespace protocol
}   // namespace orvantelle
