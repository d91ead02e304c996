/*
 * Converts between the settings record and the texts of the window's fields. One way, numbers
 * become decimal text as they stand; the other way, checkFields reads the texts one by one into a
 * new record and stops at the first that fails. The helpers return a message or null, and null is
 * what lets the check go on to the next field.
 */
#include "config_window/cfg_window_fields.h"

#include <optional>

#include "util/parse_integer.h"

namespace orvantelle {

namespace {
struct AddressField {
    std::string CfgFieldTexts::* text;
    int32_t PluginSettings::* field;
};
// The row order must match kAddressMessages, since checkFields uses one index for both; a swapped
// row would name the wrong field in its message.
constexpr AddressField kAddressFields[4] = {
    {&CfgFieldTexts::IP1, &PluginSettings::IP1},
    {&CfgFieldTexts::IP2, &PluginSettings::IP2},
    {&CfgFieldTexts::IP3, &PluginSettings::IP3},
    {&CfgFieldTexts::IP4, &PluginSettings::IP4},
};

// True for an empty text as well, so checkAddress tests for that first. A sign is not a digit:
// "-1" gets the notDigits message.
bool allDigits(const std::string& text)
{
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The message for an address field, or null with the value stored.
const char* checkAddress(const std::string& text, const AddressFieldMessages& m, int32_t& value)
{
    if (text.empty())
        return m.empty;
    if (!allDigits(text))
        return m.notDigits;
    // Digits only, so ParseInteger refuses nothing but a value beyond the signed range;
    // leading zeros stay harmless ("007" is 7).
    const std::optional<int32_t> v = ParseInteger(text);
    if (!v)
        return m.tooLarge;
    value = *v;
    return nullptr;
}

// As in checkAddress, value is written only on success; here ParseInteger alone decides what
// counts as a number.
const char* checkNumber(const std::string& text, const NumberFieldMessages& m, int32_t& value)
{
    if (text.empty())
        return m.empty;
    const std::optional<int32_t> v = ParseInteger(text);
    if (!v)
        return m.refused;
    value = *v;
    return nullptr;
}
}

int32_t limitReadSpeed(int32_t value)
{
    if (value < kReadSpeedMin)
        return kReadSpeedMin;
    if (value > kReadSpeedMax)
        return kReadSpeedMax;
    return value;
}

CfgFieldTexts fieldTextsFrom(const PluginSettings& record)
{
    CfgFieldTexts t;
    t.IP1 = std::to_string(record.IP1);
    t.IP2 = std::to_string(record.IP2);
    t.IP3 = std::to_string(record.IP3);
    t.IP4 = std::to_string(record.IP4);
    t.Port = std::to_string(record.Port);
    t.ReadSpeed = std::to_string(record.ReadSpeed);
    t.Debug = record.Debug != 0;
    t.InvObtu = record.InvObtu != 0;
    return t;
}

CfgCheck checkFields(const CfgFieldTexts& texts)
{
    CfgCheck result;
    // A reference into result: fields converted before a refusal stay filled in, so values is
    // complete only when refusal is null.
    PluginSettings& v = result.values;
    for (int i = 0; i < 4; ++i) {
        result.refusal = checkAddress(texts.*kAddressFields[i].text, kAddressMessages[i], v.*kAddressFields[i].field);
        if (result.refusal)
            return result;
    }
    if ((result.refusal = checkNumber(texts.Port, kPortMessages, v.Port)))
        return result;
    // Held apart until limited, so the record never receives an out-of-range speed: "200" is
    // stored as 150.
    int32_t readSpeed = 0;
    if ((result.refusal = checkNumber(texts.ReadSpeed, kReadSpeedMessages, readSpeed)))
        return result;
    v.ReadSpeed = limitReadSpeed(readSpeed);
    v.Debug = toBoolean(texts.Debug);
    v.InvObtu = toBoolean(texts.InvObtu);
    return result;
}
}   // namespace orvantelle
