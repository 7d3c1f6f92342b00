#include "tarvolo/SettingsDefaults.h"

namespace {

void DefaultInteger(platform::TRegistry& registry, const char* name, int32_t value)
{
    if (!registry.ValueExists(name))
        registry.WriteInteger(name, value);
}

void DefaultString(platform::TRegistry& registry, const char* name, const char* value)
{
    if (!registry.ValueExists(name))
        registry.WriteString(name, value);
}

} // namespace

void UpdateTarvoloPath(platform::TRegistry& registry, const std::string& programDirectory)
{
    if (!registry.OpenKey(kOrvelBranaKey, true))
        throw platform::ERegistryException(std::string("Impossibile aprire la chiave ") +
                                           kOrvelBranaKey);
    if (registry.ReadString("TarvoloPath") != programDirectory)
        registry.WriteString("TarvoloPath", programDirectory);
    registry.CloseKey();
}

void WriteMissingSettings(platform::TRegistry& registry)
{
    for (const char* name : {"COM1", "COM2", "COM3", "COM4"})
        DefaultInteger(registry, name, 0);
    DefaultString(registry, "DDEServiceName", "Orvlink95");
    static const char* const models[] = {"KR315DC",    "KR740_I_II", "VELUNA",
                                         "QUORRALITE", "TAMBERLYEJ", "TAMBERLY"};
    for (const char* name : models)
        DefaultInteger(registry, name, 0);
    bool anyModel = false;
    for (const char* name : models)
        anyModel = anyModel || registry.ReadInteger(name) != 0;
    if (!anyModel)
        registry.WriteInteger("KR740_I_II", 1);
    for (const char* name :
         {"LastTwoDigitAsDecimal", "PaperEndWarning", "FullSizeDescr", "FiscalPrinterCom"})
        DefaultInteger(registry, name, 0);
    DefaultString(registry, "MaxPlu", "10");
    DefaultInteger(registry, "FileVEN", 1);
    DefaultInteger(registry, "BufferFileVEN", 0);
    DefaultInteger(registry, "ServerPos", 0);
    DefaultString(registry, "LogoFileName", "");
    DefaultString(registry, "PgmFileName", "");
    DefaultInteger(registry, "UseLocalPlu", 0);
}
