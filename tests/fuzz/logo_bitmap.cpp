// Feeds arbitrary files to the logo reader: whatever a file claims in its
// headers, the reader must report it or return an image whose rows lie
// within what it read, and the upload built from an image must be whole
// register commands.
#include "tarvolo/LogoBitmap.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const TBitmapRead read = ReadMonochromeBitmap(file);
    if (read.Error != TBitmapError::None)
        return 0;
    const TMonoBitmap& bitmap = read.Bitmap;
    if (bitmap.Width <= 0 || bitmap.Height <= 0 || bitmap.RowBytes * 8 < bitmap.Width ||
        bitmap.Bits.size() != static_cast<size_t>(bitmap.RowBytes) * bitmap.Height)
        std::abort();
    if (IsLogoFor(bitmap, TEcrModel::KR740_I_II) || IsLogoFor(bitmap, TEcrModel::TAMBERLY))
        for (const std::string& command : BuildLogoCommands(bitmap))
            if (command.empty() || command[0] != '*')
                std::abort();
    return 0;
}
