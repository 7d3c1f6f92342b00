// The stored form of a password: PBKDF2-HMAC-SHA-256 against published test
// vectors, values stored by earlier versions, texts that are not one.
#include "common/PasswordHash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each vector is checked both ways: MakeWithSalt must give exactly the stored text, and Matches
// must accept that text with its password.
TEST(PasswordHashTest, KnownAnswersOfPbkdf2HmacSha256)
{
    // RFC 7914's and the common PBKDF2-HMAC-SHA-256 test vectors, in the
    // stored form.
    struct Case
    {
        const char* Password;
        const char* Salt;
        std::uint32_t Iterations;
        const char* Stored;
    };
    // A stored form has four fields separated by '$': the scheme, the iteration count in decimal,
    // the salt and the key, both written as hex digits.
    const Case cases[] = {
        {"password", "salt", 1,
         "pbkdf2-sha256$1$73616c74$"
         "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {"password", "salt", 2,
         "pbkdf2-sha256$2$73616c74$"
         "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
        {"password", "salt", 4096,
         "pbkdf2-sha256$4096$73616c74$"
         "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
        {"passwd", "salt", 1,
         "pbkdf2-sha256$1$73616c74$"
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PasswordHash::MakeWithSalt(c.Password, c.Salt, c.Iterations), c.Stored);
        EXPECT_TRUE(PasswordHash::Matches(c.Stored, c.Password)) << c.Stored;
    }
}

TEST(PasswordHashTest, StoredValuesWrittenBeforeKeepTheirPasswords)
{
    // Written by Portavo's --set-password before the hash came from
    // libcrypto, with the default iteration count: they must go on
    // accepting their passwords, and only them.
    struct Case
    {
        const char* Stored;
        const char* Password;
    };
    const Case cases[] = {
        {"pbkdf2-sha256$60000$15dade24c26617656470ac303284e52d$"
         "7f641a9a1aad16793855c559e71baf6a65542844d44e24646b1d6bf760f506a7",
         "Qelvarint"},
        {"pbkdf2-sha256$60000$85a6ea6d6ba42c45e06c8658d126eea7$"
         "90c561ab76d76b76669c85a5d23bd78a55aadea26c7079f6e61e6fdb53866596",
         "Una frase lunga, con spazi"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(PasswordHash::Matches(c.Stored, c.Password)) << c.Password;
        // A trailing space and a change of letter case must both fail, so the comparison neither
        // trims the password nor folds its case.
        EXPECT_FALSE(PasswordHash::Matches(c.Stored, std::string(c.Password) + " ")) << c.Password;
        EXPECT_FALSE(PasswordHash::Matches(c.Stored, "qelvarint")) << c.Password;
    }
}

TEST(PasswordHashTest, StoredFormMatchesOnlyItsPassword)
{
    const std::string stored = PasswordHash::Make("Qelvarint", 1000);
    EXPECT_EQ(stored.find("Qelvarint"), std::string::npos);
    // An rfind at position 0 tests the prefix only, which confirms the scheme and the iteration
    // count that was given.
    EXPECT_EQ(stored.rfind("pbkdf2-sha256$1000$", 0), 0u) << stored;
    EXPECT_TRUE(PasswordHash::Matches(stored, "Qelvarint"));
    // The near misses are the empty password, a case change, a trailing space, one letter fewer
    // and one letter more.
    for (const char* other : {"", "qelvarint", "Qelvarint ", "Qelvarin", "Qelvarintx"})
        EXPECT_FALSE(PasswordHash::Matches(stored, other)) << other;
    // A new salt every time: the same password gives another stored form.
    EXPECT_NE(PasswordHash::Make("Qelvarint", 1000), stored);
}

TEST(PasswordHashTest, TextsThatAreNotAStoredFormMatchNothing)
{
    const std::string key = "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a";
    // Each case breaks a single part: the text itself, the scheme, an empty, zero, non-numeric or
    // over-cap count, an empty, non-hex or odd-length salt, a key two digits short, an extra
    // field, or two extra key digits.
    const std::string cases[] = {
        "",
        "Qelvarint",
        "pbkdf2-sha256",
        "pbkdf2-sha1$4096$73616c74$" + key,
        "pbkdf2-sha256$$73616c74$" + key,
        "pbkdf2-sha256$0$73616c74$" + key,
        "pbkdf2-sha256$4x96$73616c74$" + key,
        "pbkdf2-sha256$99999999$73616c74$" + key, // more than the cap
        "pbkdf2-sha256$4096$$" + key,
        "pbkdf2-sha256$4096$7361zz74$" + key,
        "pbkdf2-sha256$4096$736$" + key,
        "pbkdf2-sha256$4096$73616c74$" + key.substr(2),
        "pbkdf2-sha256$4096$73616c74$" + key + "$",
        "pbkdf2-sha256$4096$73616c74$" + key + "00",
    };
    for (const std::string& text : cases) {
        // Parse must refuse each text, and Matches must also reject the password that the intact
        // form accepts.
        EXPECT_FALSE(PasswordHash::Parse(text)) << text;
        EXPECT_FALSE(PasswordHash::Matches(text, "password")) << text;
    }
    // The same fields left intact parse and match, so each failure above comes only from the part
    // that was changed.
    EXPECT_TRUE(PasswordHash::Matches("pbkdf2-sha256$4096$73616c74$" + key, "password"));
}

TEST(PasswordHashTest, ConstantTimeEqual)
{
    // Two empty strings compare equal, while "abcd" differs from "abc" by length alone.
    EXPECT_TRUE(PasswordHash::ConstantTimeEqual("", ""));
    EXPECT_TRUE(PasswordHash::ConstantTimeEqual("abc", "abc"));
    // Differences at the last and at the first position are both detected.
    EXPECT_FALSE(PasswordHash::ConstantTimeEqual("abc", "abd"));
    EXPECT_FALSE(PasswordHash::ConstantTimeEqual("abc", "xbc"));
    EXPECT_FALSE(PasswordHash::ConstantTimeEqual("abc", "abcd"));
}

} // namespace
