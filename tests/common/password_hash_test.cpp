// SHA-256, HMAC-SHA-256 and PBKDF2-HMAC-SHA-256 against published test
// vectors, and the stored form of a password built on them.
#include "common/PasswordHash.h"
#include "common/Sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Hex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::string Hex(const Sha256::TDigest& digest)
{
    return Hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

TEST(Sha256Test, KnownDigests)
{
    // FIPS 180-4 examples, and lengths around the padding boundary.
    struct Case
    {
        std::string Message;
        const char* Digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
         "lmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hex(Sha256::Digest(c.Message)), c.Digest) << c.Message.size() << " bytes";
}

TEST(Sha256Test, PiecesGiveTheDigestOfTheWhole)
{
    const std::string message(200, 'x');
    for (std::size_t cut : {1u, 55u, 56u, 63u, 64u, 65u, 128u}) {
        Sha256::THash hash;
        hash.Update(std::string_view(message).substr(0, cut));
        hash.Update(std::string_view(message).substr(cut));
        EXPECT_EQ(Hex(hash.Final()), Hex(Sha256::Digest(message))) << cut;
    }
}

TEST(Sha256Test, HmacOfRfc4231)
{
    struct Case
    {
        std::string Key;
        std::string Data;
        const char* Mac;
    };
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        // A key longer than a block is hashed first.
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hex(Sha256::Hmac(c.Key, c.Data)), c.Mac) << c.Data;
}

TEST(Sha256Test, Pbkdf2KnownAnswers)
{
    struct Case
    {
        std::string Password;
        std::string Salt;
        std::uint32_t Iterations;
        std::size_t Size;
        const char* Key;
    };
    const Case cases[] = {
        {"password", "salt", 1, 32,
         "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {"password", "salt", 2, 32,
         "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
        {"password", "salt", 4096, 32,
         "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
        // RFC 7914: two blocks of output.
        {"passwd", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hex(Sha256::Pbkdf2(c.Password, c.Salt, c.Iterations, c.Size)), c.Key)
            << c.Password << " " << c.Iterations;
}

TEST(PasswordHashTest, StoredFormMatchesOnlyItsPassword)
{
    const std::string stored = PasswordHash::Make("Qelvarint", 1000);
    EXPECT_EQ(stored.find("Qelvarint"), std::string::npos);
    EXPECT_EQ(stored.rfind("pbkdf2-sha256$1000$", 0), 0u) << stored;
    EXPECT_TRUE(PasswordHash::Matches(stored, "Qelvarint"));
    for (const char* other : {"", "qelvarint", "Qelvarint ", "Qelvarin", "Qelvarintx"})
        EXPECT_FALSE(PasswordHash::Matches(stored, other)) << other;
    // A new salt every time: the same password gives another stored form.
    EXPECT_NE(PasswordHash::Make("Qelvarint", 1000), stored);
}

TEST(PasswordHashTest, KnownStoredForm)
{
    EXPECT_EQ(PasswordHash::MakeWithSalt("password", "salt", 4096),
              "pbkdf2-sha256$4096$73616c74$"
              "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
}

TEST(PasswordHashTest, TextsThatAreNotAStoredFormMatchNothing)
{
    const std::string key = "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a";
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
        EXPECT_FALSE(PasswordHash::Parse(text)) << text;
        EXPECT_FALSE(PasswordHash::Matches(text, "password")) << text;
    }
    EXPECT_TRUE(PasswordHash::Matches("pbkdf2-sha256$4096$73616c74$" + key, "password"));
}

TEST(PasswordHashTest, ConstantTimeEqual)
{
    EXPECT_TRUE(PasswordHash::ConstantTimeEqual("", ""));
    EXPECT_TRUE(PasswordHash::ConstantTimeEqual("abc", "abc"));
    EXPECT_FALSE(PasswordHash::ConstantTimeEqual("abc", "abd"));
    EXPECT_FALSE(PasswordHash::ConstantTimeEqual("abc", "xbc"));
    EXPECT_FALSE(PasswordHash::ConstantTimeEqual("abc", "abcd"));
}

} // namespace
