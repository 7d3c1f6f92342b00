// The DDE client in Python that the README gives applications, run as they
// would run it: against the real Tarvolo, whose register is register-sim on
// a pseudo-terminal. What the client sends must reach the register, and the
// socket it finds for a service name must be the one the service listens on.
#include "platform/dde/DdeNames.h"
#include "tests/road/RoadFixture.h"
#include "tests/support/RelayClient.h"

#include <cstdio>

namespace road {
namespace {

class DdeClient : public TRoad
{
  protected:
    void SetUp() override
    {
        TRoad::SetUp();
        if (IsSkipped())
            return;
        Client = Tools + "/dde_client.py";
        if (!std::filesystem::exists(Client))
            GTEST_SKIP() << "no " << Client << ": build the tools first";
    }

    // The client's exit code; what it printed (output and errors) in output.
    int RunClient(const std::vector<std::string>& arguments, std::string& output)
    {
        std::vector<std::string> all{Client};
        all.insert(all.end(), arguments.begin(), arguments.end());
        output.clear();
        return RunProgram(Python3(), all, &output, kWaitMs);
    }

    std::string Client;
};

TEST_F(DdeClient, ItsReceiptReachesTheRegisterThroughTarvolo)
{
    StartRegister();
    StartTarvolo();
    const std::size_t before = Commands().size();
    std::string output;

    // The sample receipt: two executes, one of them with a letter that goes
    // out in Windows-1252.
    EXPECT_EQ(RunClient({}, output), 0) << output;
    EXPECT_EQ(output, Acks(2));
    // A service name in another letter case, any topic, a text as typed.
    EXPECT_EQ(RunClient({"--service", "ORVLINK95", "--topic", "Cassa", "[PLU,PANE NERO,2.00,3,1]"},
                        output),
              0)
        << output;
    EXPECT_EQ(output, Acks(1));

    const L expected{"*S2A", "*S1,50@C$PANE$C1B",     "*S1,20@C$CAFFE$C2B", "*SQ",
                     "*SQK", "*S2,00@C$PANE NERO$C3B"};
    EXPECT_EQ(CommandsAfter(before, expected.size()), expected);
    const std::string trace = ReadWholeFile(Tarvolo.Dir + "/DDEDebug.txt");
    EXPECT_NE(trace.find("->[PLU,PANE,1.50,1,2][PLU,CAFF\xC8,1.20,2,1]\r\n"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find("->[SBT][CASH]\r\n"), std::string::npos) << trace;
    EXPECT_TRUE(Tarvolo.Boxes().empty());

    // A service that is not running: the socket it looked for, exit code 2.
    EXPECT_EQ(RunClient({"--service", "Nessuno"}, output), 2) << output;
    EXPECT_NE(output.find(Run + "/dde/nessuno:"), std::string::npos) << output;
    // A text that Windows-1252 cannot hold is refused by the client before
    // anything is sent, as dde-execute refuses it.
    EXPECT_EQ(RunClient({"[PLU,TAZZA \xE2\x98\x95,1.00,1,1]", "[CASH]"}, output), 2) << output;
    EXPECT_NE(output.find("(U+2615) is not in Windows-1252; nothing was sent"), std::string::npos)
        << output;
    EXPECT_EQ(Commands().size(), before + expected.size());
}

TEST_F(DdeClient, FindsTheSocketOfEveryServiceName)
{
    // Windows-1252 bytes of the names: letter cases, blanks, accented
    // capitals and the capitals of 0x8A to 0x9F, the sign that is no
    // letter, and the names that would be folders.
    const std::vector<std::string> names{
        "Orvlink95", "ORVLINK95", "PontexDemo",       "Cassa Bar",    "a/b",
        "caff\xE8",  "CAFF\xC8",  "\x8A\x8C\x8E\x9F", "\xD7\xDE\xDF", ".",
        "..",        "...",       "a.b_c-d",          "%41",
    };
    std::vector<std::string> arguments{"-c",
                                       "import sys; sys.path.insert(0, sys.argv[1]); "
                                       "import dde_client\n"
                                       "for h in sys.argv[2:]: "
                                       "print(dde_client.socket_name(bytes.fromhex(h).decode("
                                       "'cp1252')))",
                                       Tools};
    std::string expected;
    for (const std::string& name : names) {
        std::string hex;
        for (unsigned char c : name) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", c);
            hex += digits;
        }
        arguments.push_back(hex);
        expected += platform::DdeSocketName(name) + "\n";
    }
    std::string output;
    EXPECT_EQ(RunProgram(Python3(), arguments, &output, kWaitMs), 0) << output;
    EXPECT_EQ(output, expected);
}

} // namespace
} // namespace road
