#include "replay/log_file.h"

#include <fstream>

std::optional<std::string> readLogFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return std::nullopt;
    const std::streamoff size = file.tellg();
    if (size < 0 || size > kMaxLogBytes)
        return std::nullopt;
    std::string bytes(static_cast<size_t>(size), '\0');
    file.seekg(0);
    file.read(bytes.data(), static_cast<std::streamsize>(size));   // at most kMaxLogBytes
    if (!file && size > 0)
        return std::nullopt;
    return bytes;
}
