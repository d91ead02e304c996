#pragma once
// What a program that drives the camera simulator's CCD_Driver.dll directly, as the plug-in
// drives a driver, needs: command and reply blocks laid out and filled as the plug-in does it,
// and the commands of a camera's conversation.
#include <cstdint>
#include <string>
#include <vector>

#include "interface/driver_contract.h"

namespace orvantelle {

using Reply = std::vector<std::string>;

// The caller's own command and reply blocks. The reply's buffers start full of 'Z', so that a
// text the driver did not write shows.
struct Blocks {
    DriverBlock command{};
    DriverBlock reply{};
    std::vector<std::string> commandTexts;
    std::vector<std::vector<char>> replyBuffers;

    Blocks() : replyBuffers(kMaxBlockStrings, std::vector<char>(kBlockTextSize, 'Z'))
    {
        for (int i = 0; i < kMaxBlockStrings; ++i)
            reply.text[i] = replyBuffers[static_cast<size_t>(i)].data();
    }

    void setCommand(const std::vector<std::string>& words)
    {
        commandTexts = words;
        command.count = static_cast<int32_t>(commandTexts.size());
        for (size_t i = 0; i < commandTexts.size(); ++i)
            command.text[i] = commandTexts[i].data();
    }

    // The reply's texts, as many as the driver counted (never more than a block holds).
    Reply replyTexts() const
    {
        Reply texts;
        for (int i = 0; i < reply.count && i < kMaxBlockStrings; ++i)
            texts.emplace_back(reply.text[i]);
        return texts;
    }
};

inline Reply sendTo(DriverEntryFn entry, Blocks& blocks, const std::vector<std::string>& words)
{
    blocks.setCommand(words);
    entry(&blocks.command, &blocks.reply);
    return blocks.replyTexts();
}

inline bool succeeded(const Reply& reply) { return !reply.empty() && reply[0] == "SUCCES"; }

inline std::vector<std::string> openCommand(int32_t readSpeed)
{
    return {"OPEN_Driver",       "ParamSetup1= 192",  "ParamSetup2= 168",
            "ParamSetup3= 0",    "ParamSetup4= 200",  "ParamSetup5= 192",
            "ParamSetup6=FALSE", "ParamSetup7=FALSE", "ParamSetup8= " + std::to_string(readSpeed)};
}

inline std::vector<std::string> exposeCommand(int64_t ms, int32_t x1, int32_t x2, int32_t y1, int32_t y2, int32_t bin,
                                              bool shutterOpen = true)
{
    return {"InitExposure",
            "CCD# = 1",
            "ClockMode = 1",
            "Exposure  = " + std::to_string(ms),
            "X1 = " + std::to_string(x1),
            "X2 = " + std::to_string(x2),
            "Y1 = " + std::to_string(y1),
            "Y2 = " + std::to_string(y2),
            "BinningX = " + std::to_string(bin),
            "BinningY = " + std::to_string(bin),
            std::string("ShutterOpen = ") + (shutterOpen ? "1" : "0")};
}

inline std::vector<std::string> startReadoutCommand(const void* buffer)
{
    return {"StartReadoutCCD", "CCD# = 1",
            "ImageAddress = " + std::to_string(static_cast<int32_t>(reinterpret_cast<uintptr_t>(buffer)))};
}
}   // namespace orvantelle
