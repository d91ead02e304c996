#pragma once
// What the configuration window shows and accepts, apart from the window itself: the texts of
// its fields, the fill from the settings record, the read-speed limit, the checks that OK runs
// and the messages they give. Free of Windows headers. Every French text is Windows-1252, one
// byte per accented letter.
#include <cstdint>
#include <string>

#include "state/plugin_settings.h"

namespace orvantelle {

// The window's fields as the user sees them: Edit1 .. Edit6 and the two check boxes.
struct CfgFieldTexts {
    std::string IP1, IP2, IP3, IP4;   // Edit1 .. Edit4
    std::string Port;                 // Edit5
    std::string ReadSpeed;            // Edit6
    bool Debug = false;               // CheckBox1
    bool InvObtu = false;             // CheckBox2
};

inline constexpr int32_t kReadSpeedMin = 0;
inline constexpr int32_t kReadSpeedMax = 150;

// The read speed kept within 0 to 150, without a message.
int32_t limitReadSpeed(int32_t value);

// The fill: decimal texts of the record's numbers (the read speed as the record holds it; the
// caller limits the record first) and the two switches.
CfgFieldTexts fieldTextsFrom(const PluginSettings& record);

// The outcome of OK: either a message for the first field that does not convert, or the
// complete record the window describes (read speed already limited).
struct CfgCheck {
    const char* refusal = nullptr;   // null when every field converts
    PluginSettings values;
};

// Runs the checks of OK in field order: the four address fields (empty, a character outside
// 0 to 9, beyond the signed 32-bit range), then the port, then the read speed (each as
// ParseInteger takes it). Only the first failing field is reported.
CfgCheck checkFields(const CfgFieldTexts& texts);

// The message shown when the settings file could not be written: this text, then the file's
// full path.
inline constexpr char kSaveFailureText[] = "Les param\xE8tres n'ont pas pu \xEAtre enregistr\xE9s dans le fichier ";

// The title of every message box of the window.
inline constexpr const char* kCfgMessageTitle = "Orvantelle";

// The messages of the address fields, first to fourth.
struct AddressFieldMessages {
    const char* empty;
    const char* notDigits;
    const char* tooLarge;
};
inline constexpr AddressFieldMessages kAddressMessages[4] = {
    {"Veuillez entre un nombre dans le premier champ de l'adresse IP",
     "Le nombre dans le premier champ de l'adresse IP n'est pas un nombre",
     "Le nombre dans le premier champ de l'adresse IP est trop grand"},
    {"Veuillez entre un nombre dans le deuxi\xE8me champ de l'adresse IP",
     "Le nombre dans le deuxi\xE8me champ de l'adresse IP n'est pas un nombre",
     "Le nombre dans le deuxi\xE8me champ de l'adresse IP est trop grand"},
    {"Veuillez entre un nombre dans le troisi\xE8me champ de l'adresse IP",
     "Le nombre dans le troisi\xE8me champ de l'adresse IP n'est pas un nombre",
     "Le nombre dans le troisi\xE8me champ de l'adresse IP est trop grand"},
    {"Veuillez entre un nombre dans le quatri\xE8me champ de l'adresse IP",
     "Le nombre dans le quatri\xE8me champ de l'adresse IP n'est pas un nombre",
     "Le nombre dans le quatri\xE8me champ de l'adresse IP est trop grand"},
};

// The messages of the port and read-speed fields, which take what ParseInteger takes.
struct NumberFieldMessages {
    const char* empty;
    const char* refused;
};
inline constexpr NumberFieldMessages kPortMessages = {
    "Veuillez entrer un nombre dans le champ du port",
    "Le nombre dans le champ du port n'est pas un nombre entier valide"};
inline constexpr NumberFieldMessages kReadSpeedMessages = {
    "Veuillez entrer un nombre dans le champ de la vitesse de lecture",
    "Le nombre dans le champ de la vitesse de lecture n'est pas un nombre entier valide"};
}   // namespace orvantelle
