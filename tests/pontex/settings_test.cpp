// Where Pontex keeps its settings (the root rule), the defaults it writes,
// and the stored form of its FTP password.
#include "platform/registry/Registry.h"
#include "pontex/PontexSettings.h"
#include "pontex/StoredPassword.h"
#include "tests/support/FileText.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using platform::RootKey;
using platform::TRegistry;

// Each test gets its own temporary folder, and REGISTRY_HOME points to a "registry" folder inside
// it, so the store files written by one test (such as HKEY_LOCAL_MACHINE.reg, read directly below)
// never reach another test.
class PontexSettings : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(Folder.isValid());
        Home = Folder.path().toStdString() + "/registry";
        // The final 1 makes setenv overwrite the value left by an earlier test's SetUp, so each
        // test reads only its own folder.
        setenv("REGISTRY_HOME", Home.c_str(), 1);
    }

    // Writes one string value into the Pontex key under the given root. OpenKey's true creates the
    // key, so a test can lay out a starting state before OpenPontexSettings picks a root.
    static void Preset(RootKey root, const std::string& name, const std::string& value)
    {
        TRegistry registry;
        registry.SetRootKey(root);
        ASSERT_TRUE(registry.OpenKey(kPontexSettingsKey, true));
        registry.WriteString(name, value);
    }

    // Reads back without creating anything (OpenKey with false). "(none)" stands for a missing key
    // or value, so it can be told apart from a value that was stored.
    static std::string Stored(RootKey root, const std::string& name)
    {
        TRegistry registry;
        registry.SetRootKey(root);
        if (!registry.OpenKey(kPontexSettingsKey, false) || !registry.ValueExists(name))
            return "(none)";
        return registry.ReadString(name);
    }

    QTemporaryDir Folder;
    std::string Home;
};

TEST_F(PontexSettings, TheRootRuleWithEachKeyPresentOrAbsent)
{
    struct Case
    {
        const char* Name;
        bool MachineHasName;
        bool UserHasName;
        RootKey Chosen;
    };
    // The rule under test is that LocalMachine is chosen unless only CurrentUser holds
    // DDEServerName. That gives machine for neither, machine only and both, and user for user
    // only.
    const Case cases[] = {
        {"neither", false, false, RootKey::LocalMachine},
        {"machine only", true, false, RootKey::LocalMachine},
        {"user only", false, true, RootKey::CurrentUser},
        {"both", true, true, RootKey::LocalMachine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // SetUp runs once for the whole test, not once per case, so the store is wiped here to
        // start each case empty.
        std::filesystem::remove_all(Home);
        if (c.MachineHasName)
            Preset(RootKey::LocalMachine, "DDEServerName", "Machine");
        if (c.UserHasName)
            Preset(RootKey::CurrentUser, "DDEServerName", "User");

        TRegistry registry;
        OpenPontexSettings(registry);
        EXPECT_EQ(registry.GetRootKey(), c.Chosen);
        EXPECT_EQ(registry.CurrentPath(), kPontexSettingsKey);
        WriteMissingPontexSettings(registry);
        registry.WriteString("FTPServerName", "saved");

        // The defaults and the extra write must land only under the chosen root, so both values
        // stay "(none)" under the other one.
        const RootKey other =
            c.Chosen == RootKey::LocalMachine ? RootKey::CurrentUser : RootKey::LocalMachine;
        EXPECT_EQ(Stored(c.Chosen, "FTPServerName"), "saved");
        EXPECT_EQ(Stored(c.Chosen, "FTPServerPort"), "21");
        EXPECT_EQ(Stored(other, "FTPServerName"), "(none)");
        EXPECT_EQ(Stored(other, "FTPServerPort"), "(none)");
        // The password is never written as a default.
        EXPECT_EQ(Stored(c.Chosen, "FTPPassword"), "(none)");
        // No password is stored, so reading falls back to the default.
        EXPECT_EQ(ReadFtpPassword(registry), "Qelvarint");
    }
}

TEST_F(PontexSettings, DefaultsFillOnlyWhatIsMissing)
{
    // The trailing blank shows that an existing value is kept byte for byte: it is neither
    // replaced nor trimmed.
    Preset(RootKey::LocalMachine, "FTPServerPort", "2121 ");
    TRegistry registry;
    OpenPontexSettings(registry);
    WriteMissingPontexSettings(registry);
    EXPECT_EQ(Stored(RootKey::LocalMachine, "DDEServerName"), "Orvlink95");
    EXPECT_EQ(Stored(RootKey::LocalMachine, "FTPServerName"), "127.0.0.1");
    EXPECT_EQ(Stored(RootKey::LocalMachine, "FTPServerPort"), "2121 ");
}

TEST_F(PontexSettings, AMachineStoreThatCannotBeWrittenFailsAtTheFirstDefault)
{
    // A folder where the machine's store file should be: nothing can write
    // it, even as root.
    std::filesystem::create_directories(Home + "/HKEY_LOCAL_MACHINE.reg");
    // DDEServerName is the first default written, so the blocked store file fails there, and the
    // exception names that value.
    TRegistry registry;
    OpenPontexSettings(registry);
    try {
        WriteMissingPontexSettings(registry);
        ADD_FAILURE() << "no error";
    } catch (const platform::ERegistryException& error) {
        EXPECT_STREQ(error.what(), "Failed to set data for 'DDEServerName'");
    }

    // With the name prepared for the user, the user's key serves alone.
    Preset(RootKey::CurrentUser, "DDEServerName", "User");
    // Because the user key already holds DDEServerName, the root rule picks CurrentUser and the
    // blocked machine file is never written.
    TRegistry user;
    OpenPontexSettings(user);
    EXPECT_EQ(user.GetRootKey(), RootKey::CurrentUser);
    EXPECT_NO_THROW(WriteMissingPontexSettings(user));
    EXPECT_EQ(Stored(RootKey::CurrentUser, "FTPServerName"), "127.0.0.1");
}

TEST_F(PontexSettings, PasswordIsStoredHiddenAndReadBack)
{
    TRegistry registry;
    OpenPontexSettings(registry);
    // The passwords cover a plain word, an empty one, bytes above 127 with a space, and 200 bytes.
    const std::string passwords[] = {"secret", "", "p\xE0ss w\x80rd!", std::string(200, 'z')};
    for (const std::string& password : passwords) {
        ASSERT_TRUE(WriteFtpPassword(registry, password));
        const std::string stored = Stored(RootKey::LocalMachine, "FTPPassword");
        // An empty password is skipped here because finding "" always returns 0, never npos.
        if (!password.empty()) {
            EXPECT_EQ(stored.find(password), std::string::npos) << stored;
        }
        EXPECT_EQ(ReadFtpPassword(registry), password);
    }
    // The settings file does not hold it either.
    ASSERT_TRUE(WriteFtpPassword(registry, "secret"));
    EXPECT_EQ(ReadWholeFile(Home + "/HKEY_LOCAL_MACHINE.reg").find("secret"), std::string::npos);
    // Nothing a command line cannot carry is stored.
    EXPECT_FALSE(WriteFtpPassword(registry, "two\r\nQUIT"));
    EXPECT_EQ(ReadFtpPassword(registry), "secret");
}

TEST_F(PontexSettings, AValueNotInTheStoredFormMeansTheDefault)
{
    // None of these is in the stored form. They are plain text, malformed or lowercase prefixed
    // values, and well-formed encodings whose decoded text holds a LF or CR, which reading refuses
    // just as writing does.
    const std::string values[] = {"secret",
                                  "PX1:0",
                                  "PX1:zz",
                                  "px1:00",
                                  EncodeStoredPassword("a\nb"),
                                  EncodeStoredPassword("a\rb")};
    for (const std::string& value : values) {
        Preset(RootKey::LocalMachine, "FTPPassword", value);
        TRegistry registry;
        OpenPontexSettings(registry);
        EXPECT_EQ(ReadFtpPassword(registry), "Qelvarint") << value;
    }
    {
        TRegistry registry;
        registry.SetRootKey(RootKey::LocalMachine);
        ASSERT_TRUE(registry.OpenKey(kPontexSettingsKey, false));
        // A value of integer type under the same name also reads as the default.
        registry.WriteInteger("FTPPassword", 7);
        EXPECT_EQ(ReadFtpPassword(registry), "Qelvarint");
    }
    EXPECT_EQ(DecodeStoredPassword(EncodeStoredPassword("x")), "x");
    EXPECT_EQ(DecodeStoredPassword("PX1:"), "");
}

} // namespace
