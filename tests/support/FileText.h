#pragma once

// Files that a test reads back as written: whole, or line by line.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Writes bytes as the file name of folder; its path.
inline std::string WriteFileIn(const std::string& folder, const std::string& name,
                               const std::string& bytes)
{
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of a file without their line feeds; none for a missing file.
inline std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}
