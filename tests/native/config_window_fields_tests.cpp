// What OK accepts and refuses, the fill, and the read-speed limit of the configuration window.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "config_window/cfg_window_fields.h"

namespace orvantelle {

namespace {

// Checks the conversion between the texts of the configuration window and the settings record,
// with no window open. checkFields turns a CfgFieldTexts into a CfgCheck holding a refusal message
// or the converted values; fieldTextsFrom goes the other way, and limitReadSpeed bounds the read
// speed. The two large tables begin each row with the texts built here, which all convert, and
// change a field through a member pointer, so the outcome comes from that change. The last test
// examines the bytes of the messages.
CfgFieldTexts validTexts()
{
    CfgFieldTexts t;
    t.IP1 = "192";
    t.IP2 = "168";
    t.IP3 = "0";
    t.IP4 = "200";
    t.Port = "192";
    t.ReadSpeed = "4";
    return t;
}

TEST(CfgWindowFields, RefusesTheFirstFieldThatDoesNotConvert)
{
    struct Case {
        const char* why;
        // A pointer to member lets a row name the field it spoils, so one loop serves all six
        // texts.
        std::string CfgFieldTexts::* field;
        const char* text;
        const char* message;
        // The default null lets rows with a single bad field end after the message; the loop tests
        // it before touching a second field.
        std::string CfgFieldTexts::* second = nullptr;   // a later field that fails too
        const char* secondText = nullptr;
    };
    // The check runs IP1 to IP4, then Port, then ReadSpeed, and the first failure decides the
    // message. With "x" in IP2 and nothing in IP4, the message for IP2 is wanted. An address field
    // has separate messages for empty, not digits and too large; port and read speed have one for
    // empty and one for every other refusal. 2147483648 is INT32_MAX + 1.
    const Case cases[] = {
        {"IP1 empty", &CfgFieldTexts::IP1, "", kAddressMessages[0].empty},
        {"IP2 empty", &CfgFieldTexts::IP2, "", kAddressMessages[1].empty},
        {"IP3 empty", &CfgFieldTexts::IP3, "", kAddressMessages[2].empty},
        {"IP4 empty", &CfgFieldTexts::IP4, "", kAddressMessages[3].empty},
        {"a letter after digits", &CfgFieldTexts::IP1, "12a", kAddressMessages[0].notDigits},
        {"a minus sign", &CfgFieldTexts::IP4, "-1", kAddressMessages[3].notDigits},
        {"a plus sign", &CfgFieldTexts::IP2, "+1", kAddressMessages[1].notDigits},
        {"a leading blank", &CfgFieldTexts::IP4, " 1", kAddressMessages[3].notDigits},
        {"a trailing blank", &CfgFieldTexts::IP4, "1 ", kAddressMessages[3].notDigits},
        {"hexadecimal", &CfgFieldTexts::IP3, "$10", kAddressMessages[2].notDigits},
        {"an accented letter", &CfgFieldTexts::IP3, "1\xE9", kAddressMessages[2].notDigits},
        {"one past the signed range", &CfgFieldTexts::IP1, "2147483648", kAddressMessages[0].tooLarge},
        {"far past the range", &CfgFieldTexts::IP2, "123456789012345678901234567890", kAddressMessages[1].tooLarge},
        {"empty before a later letter", &CfgFieldTexts::IP1, "", kAddressMessages[0].empty,
         &CfgFieldTexts::IP3, "x"},
        {"the second field before the fourth", &CfgFieldTexts::IP2, "x", kAddressMessages[1].notDigits,
         &CfgFieldTexts::IP4, ""},
        {"an address before the port", &CfgFieldTexts::IP4, "", kAddressMessages[3].empty,
         &CfgFieldTexts::Port, "x"},
        {"port empty", &CfgFieldTexts::Port, "", kPortMessages.empty},
        {"port with letters", &CfgFieldTexts::Port, "80a", kPortMessages.refused},
        {"port with a trailing blank", &CfgFieldTexts::Port, "80 ", kPortMessages.refused},
        {"port past the range", &CfgFieldTexts::Port, "2147483648", kPortMessages.refused},
        {"port before read speed", &CfgFieldTexts::Port, "-", kPortMessages.refused,
         &CfgFieldTexts::ReadSpeed, ""},
        {"read speed empty", &CfgFieldTexts::ReadSpeed, "", kReadSpeedMessages.empty},
        {"read speed with letters", &CfgFieldTexts::ReadSpeed, "fast", kReadSpeedMessages.refused},
        {"read speed past the range", &CfgFieldTexts::ReadSpeed, "-2147483649", kReadSpeedMessages.refused},
    };
    for (const Case& c : cases) {
        // Fresh texts for each row, so that the bad value of one row does not reach the next.
        CfgFieldTexts t = validTexts();
        t.*c.field = c.text;
        if (c.second)
            t.*c.second = c.secondText;
        const CfgCheck check = checkFields(t);
        ASSERT_NE(check.refusal, nullptr) << c.why << ": accepted";
        EXPECT_STREQ(check.refusal, c.message) << c.why;
    }
}

TEST(CfgWindowFields, ConvertsEveryFieldOnceAllPass)
{
    struct Case {
        const char* why;
        std::string CfgFieldTexts::* field;
        const char* text;
        int32_t PluginSettings::* target;
        int32_t want;
    };
    // An address field takes digits only, but without a limit of 255. Port also takes a leading
    // blank, a minus sign and a $ for hexadecimal: $1F is 1 x 16 + 15 = 31. Read speed is limited
    // after conversion, so -5 becomes 0 and 151 becomes 150, whereas a number outside 32 bits is
    // refused before any limit applies.
    const Case cases[] = {
        {"no range test on an address number", &CfgFieldTexts::IP1, "300", &PluginSettings::IP1, 300},
        {"leading zeros", &CfgFieldTexts::IP1, "007", &PluginSettings::IP1, 7},
        {"many leading zeros", &CfgFieldTexts::IP2, "000000000000000042", &PluginSettings::IP2, 42},
        {"the largest address number", &CfgFieldTexts::IP3, "2147483647", &PluginSettings::IP3, INT32_MAX},
        {"zero", &CfgFieldTexts::IP4, "0", &PluginSettings::IP4, 0},
        {"port with a leading blank", &CfgFieldTexts::Port, " 21", &PluginSettings::Port, 21},
        {"negative port", &CfgFieldTexts::Port, "-1", &PluginSettings::Port, -1},
        {"hexadecimal port", &CfgFieldTexts::Port, "$1F", &PluginSettings::Port, 31},
        {"read speed above the limit", &CfgFieldTexts::ReadSpeed, "151", &PluginSettings::ReadSpeed, 150},
        {"read speed below the limit", &CfgFieldTexts::ReadSpeed, "-5", &PluginSettings::ReadSpeed, 0},
        {"read speed at the limit", &CfgFieldTexts::ReadSpeed, "150", &PluginSettings::ReadSpeed, 150},
        {"read speed far above", &CfgFieldTexts::ReadSpeed, "2147483647", &PluginSettings::ReadSpeed, 150},
        {"read speed far below", &CfgFieldTexts::ReadSpeed, "-2147483648", &PluginSettings::ReadSpeed, 0},
    };
    for (const Case& c : cases) {
        CfgFieldTexts t = validTexts();
        t.*c.field = c.text;
        const CfgCheck check = checkFields(t);
        // The message is streamed only when the assertion fails, so the null refusal of an
        // accepted row is not printed.
        ASSERT_EQ(check.refusal, nullptr) << c.why << ": refused with " << check.refusal;
        // The dot binds tighter than the member-pointer operator: this reads the target member of
        // check.values.
        EXPECT_EQ(check.values.*c.target, c.want) << c.why;
    }
}

TEST(CfgWindowFields, CarriesEveryFieldIntoTheRecord)
{
    // The six numbers all differ, so two fields exchanged on the way into the record would show.
    CfgFieldTexts t;
    t.IP1 = "10";
    t.IP2 = "1";
    t.IP3 = "2";
    t.IP4 = "3";
    t.Port = "4000";
    t.ReadSpeed = "25";
    t.Debug = true;
    t.InvObtu = false;
    CfgCheck check = checkFields(t);
    ASSERT_EQ(check.refusal, nullptr);
    // A reference into check, not a copy: after check is assigned again below, v would show the
    // new values.
    const PluginSettings& v = check.values;
    EXPECT_EQ(v.IP1, 10);
    EXPECT_EQ(v.IP2, 1);
    EXPECT_EQ(v.IP3, 2);
    EXPECT_EQ(v.IP4, 3);
    EXPECT_EQ(v.Port, 4000);
    EXPECT_EQ(v.ReadSpeed, 25);
    EXPECT_EQ(v.Debug, 1);
    EXPECT_EQ(v.InvObtu, 0);

    // Both switches are turned round, so a constant or a swapped pair cannot pass both halves.
    t.Debug = false;
    t.InvObtu = true;
    check = checkFields(t);
    EXPECT_EQ(check.values.Debug, 0);
    EXPECT_EQ(check.values.InvObtu, 1);
}

TEST(CfgWindowFields, FillsFromTheRecord)
{
    // The braces follow the member order IP1 to IP4, Port, Debug, InvObtu, ReadSpeed. The fill
    // does not judge what it shows: -1 appears as it stands, although an address field with a
    // minus sign is refused on OK.
    const PluginSettings record{-1, 2147483647, 0, 200, 192, 1, 0, 150};
    const CfgFieldTexts t = fieldTextsFrom(record);
    EXPECT_EQ(t.IP1, "-1");
    EXPECT_EQ(t.IP2, "2147483647");
    EXPECT_EQ(t.IP3, "0");
    EXPECT_EQ(t.IP4, "200");
    EXPECT_EQ(t.Port, "192");
    EXPECT_EQ(t.ReadSpeed, "150");
    EXPECT_TRUE(t.Debug);
    EXPECT_FALSE(t.InvObtu);
    // What the window shows converts back to the same record when it holds only digits.
    const PluginSettings shown{192, 168, 0, 200, 192, 0, 1, 4};
    const CfgCheck back = checkFields(fieldTextsFrom(shown));
    // Checked before the values, because they are compared only for an accepted set of texts.
    ASSERT_EQ(back.refusal, nullptr);
    EXPECT_EQ(back.values.IP1, 192);
    EXPECT_EQ(back.values.IP2, 168);
    EXPECT_EQ(back.values.IP3, 0);
    EXPECT_EQ(back.values.IP4, 200);
    EXPECT_EQ(back.values.Port, 192);
    EXPECT_EQ(back.values.ReadSpeed, 4);
    EXPECT_EQ(back.values.Debug, 0);
    EXPECT_EQ(back.values.InvObtu, 1);
}

TEST(CfgWindowFields, LimitsTheReadSpeed)
{
    struct Case {
        int32_t in, out;
    };
    // Both limits are tested from each side: -1 and 0 at the bottom, 149, 150 and 151 at the top.
    // The two ends of the 32-bit range would expose an overflow in the comparison.
    const Case cases[] = {{INT32_MIN, 0}, {-1, 0}, {0, 0}, {1, 1}, {4, 4}, {149, 149},
                          {150, 150}, {151, 150}, {500, 150}, {INT32_MAX, 150}};
    for (const Case& c : cases)
        EXPECT_EQ(limitReadSpeed(c.in), c.out) << "read speed " << c.in;
}

TEST(CfgWindowFields, MessagesAreWindows1252WithOneBytePerAccentedLetter)
{
    // "deuxième": the è is the single byte 0xE8 in the window's code page.
    const char* m = kAddressMessages[1].empty;
    const char* at = std::strstr(m, "deuxi");
    // Fatal, since the next lines read at an offset from this pointer.
    ASSERT_NE(at, nullptr);
    // The accented letter follows five plain ones, so it stands at offset 5. The cast is needed
    // where char is signed, as 0xE8 would compare as -24. Finding the m directly after it proves a
    // single byte; UTF-8 would need two.
    EXPECT_EQ(static_cast<unsigned char>(at[5]), 0xE8);
    EXPECT_EQ(at[6], 'm');
    // The address messages may hold plain ASCII and 0xE8 and nothing else, so a text saved as
    // UTF-8 would fail at its first byte, 0xC3.
    for (const AddressFieldMessages& a : kAddressMessages)
        for (const char* text : {a.empty, a.notDigits, a.tooLarge})
            for (const char* p = text; *p; ++p)
                EXPECT_TRUE(static_cast<unsigned char>(*p) < 0x80 || static_cast<unsigned char>(*p) == 0xE8)
                    << "unexpected byte in \"" << text << '"';
    // A hexadecimal escape runs on as long as hexadecimal digits follow. These end correctly
    // because t and s are not such digits; before a letter from a to f the literal would have to
    // be split.
    EXPECT_STREQ(kSaveFailureText, "Les param\xE8tres n'ont pas pu \xEAtre enregistr\xE9s dans le fichier ")
        << "the path follows the text's last blank";
}

}   // namespace
}   // namespace orvantelle
