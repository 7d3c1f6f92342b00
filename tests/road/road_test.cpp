// The whole road with the real programs: receipts sent to Pontex reach the
// register through Portavo and Tarvolo, every command in order and once.
#include "RoadFixture.h"

namespace road {
namespace {

using Road = TRoad;

TEST_F(Road, EveryReceiptReachesTheRegisterInOrderAndOnce)
{
    StartRoad();
    const std::size_t before = Commands().size();
    std::vector<TReceipt> receipts;
    for (const char* tag : {"UNO", "DUE", "TRE"}) {
        receipts.push_back(MakeReceipt(tag));
        EXPECT_EQ(Send(receipts.back().Executes), Acks(receipts.back().Executes.size()));
    }
    // One conversation may also carry a whole receipt in one execute.
    receipts.push_back({{"[PLU,QUATTRO,3.00,1,1][SBT][CASH,10]"},
                        {"*S3,00@C$QUATTRO$C1B", "*SQ", "*SQ10,00K"}});
    EXPECT_EQ(Send(receipts.back().Executes), Acks(1));

    const L expected = Concat(receipts);
    EXPECT_EQ(CommandsAfter(before, expected.size()), expected);
    ASSERT_TRUE(Drained());
    EXPECT_EQ(CommandsAfter(before, expected.size()), expected);
    for (const TRoadProgram* program : {&Tarvolo, &Portavo, &Pontex})
        EXPECT_TRUE(program->Boxes().empty()) << program->Name;
    // Tarvolo's trace shows what Portavo delivered: each line one execute.
    const std::string trace = ReadWholeFile(Tarvolo.Dir + "/DDEDebug.txt");
    EXPECT_NE(trace.find("->[PLU,DUEB,2.50,2,1]\r\n"), std::string::npos) << trace;
}

} // namespace
} // namespace road
