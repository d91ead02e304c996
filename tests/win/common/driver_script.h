#pragma once
// Small helpers over the scriptable test driver: queue a reply as a list of texts, read back what
// a received command held.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "test_driver_api.h"

namespace orvantelle {

inline void queue(const char* command, std::initializer_list<const char*> texts)
{
    const std::vector<const char*> list(texts);
    TD_QueueTexts(command, static_cast<int32_t>(list.size()), list.data());
}

// The same with texts built at run time.
inline void queue(const char* command, const std::vector<std::string>& texts)
{
    std::vector<const char*> list;
    for (const std::string& text : texts)
        list.push_back(text.c_str());
    TD_QueueTexts(command, static_cast<int32_t>(list.size()), list.data());
}

// Slots 1..n of received command number `command`; a null slot reads "<null>".
inline std::vector<std::string> received(int32_t command)
{
    std::vector<std::string> slots;
    for (int32_t slot = 1; slot <= TD_CommandSlotCount(command); ++slot) {
        const char* text = TD_CommandText(command, slot);
        slots.push_back(text != nullptr ? text : "<null>");
    }
    return slots;
}
}   // namespace orvantelle
