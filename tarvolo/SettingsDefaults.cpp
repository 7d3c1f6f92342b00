/*
 * Writes default values for registry settings that are missing or stored with the wrong type, and
 * collects each wrong-typed one so that a warning box can list it. NeedsDefault is the single
 * check: a missing value only needs writing, while a wrong-typed one is also recorded, together
 * with its default as the box shows it. DefaultInteger and DefaultString pair that check with the
 * write. UpdateTarvoloPath opens and closes its own key, whereas WriteMissingSettings and
 * ReadIntegerSetting expect the caller to have the key open. Callers pass one vector through all
 * these calls and show it once with ShowMistypedSettings.
 */
#include "tarvolo/SettingsDefaults.h"

#include "platform/ui/MessageBox.h"

namespace {

using platform::TRegDataType;

// Whether a setting must be written with its default: it is missing, or it
// holds another type than its own, which is noted.
bool NeedsDefault(platform::TRegistry& registry, const char* name, TRegDataType type,
                  const std::string& shown, TMistypedSettings& mistyped)
{
    // A missing value is not recorded as mistyped; it is only written.
    if (!registry.ValueExists(name))
        return true;
    if (registry.GetDataType(name) == type)
        return false;
    // Integer is true when the expected type is the integer one; shown is the default as text,
    // such as 0 for "COM1" or the quoted "Orvlink95" for "DDEServiceName".
    mistyped.push_back({name, type == TRegDataType::rdInteger, shown});
    return true;
}

void DefaultInteger(platform::TRegistry& registry, const char* name, int32_t value,
                    TMistypedSettings& mistyped)
{
    if (NeedsDefault(registry, name, TRegDataType::rdInteger, std::to_string(value), mistyped))
        registry.WriteInteger(name, value);
}

void DefaultString(platform::TRegistry& registry, const char* name, const char* value,
                   TMistypedSettings& mistyped)
{
    // Quotes around the default keep an empty one visible in the box, so "LogoFileName" shows as
    // "".
    if (NeedsDefault(registry, name, TRegDataType::rdString, "\"" + std::string(value) + "\"",
                     mistyped))
        registry.WriteString(name, value);
}

} // namespace

void UpdateTarvoloPath(platform::TRegistry& registry, const std::string& programDirectory,
                       TMistypedSettings& mistyped)
{
    // The key is opened with creation allowed, so a missing key is made; only a failure to open
    // throws, naming the key.
    if (!registry.OpenKey(kOrvelBranaKey, true))
        throw platform::ERegistryException(std::string("Impossibile aprire la chiave ") +
                                           kOrvelBranaKey);
    // Read as missing when it is no text: the program directory replaces it.
    const bool text = !NeedsDefault(registry, "TarvoloPath", TRegDataType::rdString,
                                    "\"" + programDirectory + "\"", mistyped);
    // When the value is not text, the short-circuit skips ReadString, so a wrong-typed value is
    // never read as a string before it is overwritten.
    if (!text || registry.ReadString("TarvoloPath") != programDirectory)
        registry.WriteString("TarvoloPath", programDirectory);
    registry.CloseKey();
}

int32_t ReadIntegerSetting(platform::TRegistry& registry, const char* name, int32_t value,
                           TMistypedSettings& mistyped)
{
    DefaultInteger(registry, name, value, mistyped);
    // The read comes after any write, so the result is either the stored value of the right type
    // or the default just written.
    return registry.ReadInteger(name);
}

void WriteMissingSettings(platform::TRegistry& registry, TMistypedSettings& mistyped)
{
    for (const char* name : {"COM1", "COM2", "COM3", "COM4"})
        DefaultInteger(registry, name, 0, mistyped);
    DefaultString(registry, "DDEServiceName", "Orvlink95", mistyped);
    static const char* const models[] = {"KR315DC",    "KR740_I_II", "VELUNA",
                                         "QUORRALITE", "TAMBERLYEJ", "TAMBERLY"};
    // Defaults are written first, so every ReadInteger in the next loop finds a value; on a fresh
    // key all six read 0, and KR740_I_II is set to 1.
    for (const char* name : models)
        DefaultInteger(registry, name, 0, mistyped);
    bool anyModel = false;
    for (const char* name : models)
        anyModel = anyModel || registry.ReadInteger(name) != 0;
    if (!anyModel)
        registry.WriteInteger("KR740_I_II", 1);
    for (const char* name :
         {"LastTwoDigitAsDecimal", "PaperEndWarning", "FullSizeDescr", "FiscalPrinterCom"})
        DefaultInteger(registry, name, 0, mistyped);
    // MaxPlu's default is text, so a MaxPlu stored as an integer is recorded as mistyped and
    // rewritten as "10".
    DefaultString(registry, "MaxPlu", "10", mistyped);
    DefaultInteger(registry, "FileVEN", 1, mistyped);
    DefaultInteger(registry, "BufferFileVEN", 0, mistyped);
    DefaultInteger(registry, "ServerPos", 0, mistyped);
    DefaultString(registry, "LogoFileName", "", mistyped);
    DefaultString(registry, "PgmFileName", "", mistyped);
    DefaultInteger(registry, "UseLocalPlu", 0, mistyped);
}

std::string MistypedSettingsText(const TMistypedSettings& mistyped)
{
    std::string text = "ATTENZIONE: impostazioni memorizzate con un tipo errato.\n\n"
                       "Questi valori sono stati considerati mancanti\n"
                       "e riscritti con il valore predefinito:\n";
    // Each setting goes on its own line after the heading, in the order the checks ran, such as
    // "COM2" (numero): 0.
    for (const TMistypedSetting& setting : mistyped)
        text += "\n\"" + setting.Name + "\" (" + (setting.Integer ? "numero" : "testo") +
                "): " + setting.Default;
    return text;
}

void ShowMistypedSettings(const TMistypedSettings& mistyped, const std::string& caption)
{
    // An empty list shows no box.
    if (!mistyped.empty())
        platform::MessageBox(MistypedSettingsText(mistyped), caption, platform::MsgIcon::Warning,
                             platform::MsgButtons::Ok);
}
