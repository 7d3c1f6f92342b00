#include "tarvolo/DdeTrace.h"

TDdeTrace::~TDdeTrace()
{
    Close();
}

bool TDdeTrace::Open(const std::string& path)
{
    Close();
    file_ = std::fopen(path.c_str(), "ab");
    return file_ != nullptr;
}

void TDdeTrace::WriteLine(const std::string& text)
{
    if (!file_)
        return;
    std::string line = TimeStamp(std::time(nullptr));
    line += text;
    line += "\r\n";
    // One write of the whole line, so lines of instances that share the file
    // never interleave.
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
}

void TDdeTrace::Close()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

std::string TDdeTrace::TimeStamp(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H.%M.%S ", &local);
    return text;
}
