/*
 * Holds a std::string that never grows past MaxLength (255) characters: each constructor and
 * assignment that takes text keeps only its first 255, so a 300-character path comes out as its
 * first 255. str, the conversion operator and c_str all read the same buffer, and equality
 * compares the held characters exactly.
 */
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The string of the server's command path: keywords, parameters, answers and
// file paths. A longer text put into one keeps its first 255 characters.
class TFtpString
{
  public:
    static constexpr std::size_t MaxLength = 255;

    TFtpString() = default;
    TFtpString(std::string text) : s_(std::move(text)) { Cut(); }
    // Takes the prefix before copying, so a long view never becomes a full-length std::string; the
    // const char* constructor also comes through here.
    TFtpString(std::string_view text) : s_(text.substr(0, MaxLength)) {}
    TFtpString(const char* text) : TFtpString(std::string_view(text)) {}

    TFtpString& operator=(std::string text)
    {
        s_ = std::move(text);
        Cut();
        return *this;
    }
    TFtpString& operator=(const char* text) { return *this = std::string(text); }

    const std::string& str() const { return s_; }
    operator const std::string&() const { return s_; }
    const char* c_str() const { return s_.c_str(); }
    bool empty() const { return s_.empty(); }
    std::size_t size() const { return s_.size(); }

    friend bool operator==(const TFtpString& a, const TFtpString& b) { return a.s_ == b.s_; }
    friend bool operator==(const TFtpString& a, std::string_view b) { return a.s_ == b; }
    friend bool operator==(const TFtpString& a, const char* b) { return a.s_ == b; }

  private:
    void Cut()
    {
        if (s_.size() > MaxLength)
            s_.resize(MaxLength);
    }
    std::string s_;
};
