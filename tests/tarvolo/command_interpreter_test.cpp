// The bracketed command text: how an execute splits into groups, how each
// keyword is recognised and its arguments read, the subtotal flag, and the
// actions the interpreter carries out itself.

#include "tarvolo/CommandInterpreter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using L = TCommandList;
using Groups = std::vector<std::string>;

// Copies each group into a string so that whole lists compare with EXPECT_EQ; the views point into
// text, which outlives the loop.
Groups Split(const std::string& text)
{
    Groups groups;
    for (std::string_view group : SplitGroups(text))
        groups.emplace_back(group);
    return groups;
}

// Every command a whole execute queues, with the flag carried through.
L Interpret(const std::string& text, TEcrModel model = TEcrModel::KR740_I_II, bool full = false,
            bool* subtotal = nullptr)
{
    // The flag starts from the caller's value, so a test can check what a group does after an
    // earlier execute left a subtotal standing.
    bool flag = subtotal ? *subtotal : false;
    L commands;
    for (std::string_view group : SplitGroups(text)) {
        // Groups run in order and share one flag, so an SBT in one group changes how an SCP2 in a
        // later group is written.
        TGroupOutcome outcome = InterpretGroup(group, {model, full}, flag);
        commands.insert(commands.end(), outcome.Commands.begin(), outcome.Commands.end());
    }
    // The flag is written back only when the caller passed a pointer; without one the changes are
    // dropped.
    if (subtotal)
        *subtotal = flag;
    return commands;
}

// How SplitGroups cuts a text into bracketed groups, checked case by case.
TEST(CommandInterpreter, SplittingIntoGroups)
{
    struct Case
    {
        const char* Text;
        Groups Expected;
    };
    // Leading whitespace of any kind inside a group is dropped but trailing blanks stay, so
    // "[\t\r\n\v\f CASH ]" gives "CASH ".
    const Case cases[] = {
        {"[PLU,PANE,1.50,1,2][CASH]", {"PLU,PANE,1.50,1,2", "CASH"}},
        // Text outside the brackets is ignored; the last group may lack "]".
        {"  junk [CASH]  more [SBT", {"CASH", "SBT"}},
        // "]]" ends the text, "] ]" does not, a leading "]" does not.
        {"[CASH]][SBT]", {"CASH"}},
        {"[CASH] ][SBT]", {"CASH", "SBT"}},
        {"][CASH]", {"CASH"}},
        {"]][CASH]", {}},
        // Empty groups are skipped and do not end the scan.
        {"[][CASH]", {"CASH"}},
        {"[   ][CASH]", {"CASH"}},
        {"[\t\r\n\v\f CASH ]", {"CASH "}},
        // A "[" inside a group belongs to it.
        {"[ [CASH]", {"[CASH"}},
        {"[A[B]", {"A[B"}},
        {"no groups at all", {}},
        {"", {}},
        {"CASH]", {}},
        {"[", {}},
        {"[SBT", {"SBT"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Split(c.Text), c.Expected) << c.Text;
}

TEST(CommandInterpreter, KeywordsAndTheirCommands)
{
    struct Case
    {
        TEcrModel Model;
        bool Full;
        const char* Text;
        L Expected;
    };
    const TEcrModel kr740 = TEcrModel::KR740_I_II;
    // PLU takes name, price, a code and the quantity; an empty field right after it is skipped.
    // "-2" makes a refund of 2 and "2-" a refund with no quantity. REP reads department, amount,
    // quantity, and a non-numeric department is 0. Keywords match in any case and by their start
    // ("CASHIER", "Cash "), but "FREECMDX" and "FREECMD " do not. FREECMD sends the rest
    // unchecked. 99999999999 is held at 2147483647, and QRYRPT 4294967299 sends nothing instead of
    // wrapping to 3.
    const Case cases[] = {
        {kr740, false, "[PLU,PANE,1.50,1,2][CASH]", {"*S2A", "*S1,50@C$PANE$C1B", "*SQK"}},
        {kr740, false, "[PLU,,PANE,1.50,1,2]", {"*S2A", "*S1,50@C$PANE$C1B"}},
        {kr740, false, "[PLU,PANE,1.50,1,-2]", {"*SE2A", "*S1,50@C$PANE$C1B"}},
        {kr740, false, "[PLU,PANE,1.50,1,2-]", {"*SE", "*S1,50@C$PANE$C1B"}},
        {kr740,
         false,
         "[PLU,Caff\xE8 macchiato grande,1.20,3,1]",
         {"*S1,20@C$CAFFE MACCHIATO GR$C3B"}},
        {kr740,
         true,
         "[PLU,Caff\xE8 macchiato grande,1.20,3,1]",
         {"*S1,20@C$CAFFE MACCHIATO GRAND$C3B"}},
        {kr740, false, "[PLU,CAFF\xC8,1.20,1,2]", {"*S2A", "*S1,20@C$CAFFE$C1B"}},
        {kr740, false, "[RES,PANE,1.50,1]", {"*SE", "*S1,50@C$PANE$C1B"}},
        {kr740, false, "[RES,PANE,1.50,1,3]", {"*SE3A", "*S1,50@C$PANE$C1B"}},
        {kr740, false, "[REP,5,2]", {"*S2,00@5B"}},
        {kr740, false, "[REP,abc,2]", {"*S2,00@0B"}},
        {kr740, false, "[REP,3,1.5,2]", {"*S2A", "*S1,50@3B"}},
        {kr740, false, "[REP,7]", {"*S0,00@7B"}},
        {kr740, false, "[SCV,5][SCP1,5][SCP2,5]", {"*S5,00J", "*S5,00I", "*S5,00H"}},
        {TEcrModel::QUORRALITE, false, "[SCV,5][SCP1,5][SCP2,5]", {"*S5,00I", "*S5,00H"}},
        {TEcrModel::VELUNA, false, "[SCV,5][SCP1,5][SCP2,5]", {"*S5,00J", "*S5,00I", "*S5H"}},
        {kr740, false, "[SCV]", {"*S0,00J"}},
        {kr740,
         false,
         "[SBT][DRW][REG][KLOCK][KULOCK][EOD][NFIS][OPENSF][STO][CLEAR]",
         {"*SQ", "*SK", "*SZZi", "*LI", "*U", "*SjA", "*SkK", "*Si", "*Sm", "*Sn", "*SG", "*SZZ"}},
        {kr740,
         false,
         "[CASH][CASH,10][CARD,1][BMAT][ASS,2][TICK][CRT,3]",
         {"*SQK", "*SQ10,00K", "*SQ1,00N", "*SQP", "*SQ2,00L", "*SQO", "*SQ3,00M"}},
        {kr740, false, "[cash,10.5]", {"*SQ10,50K"}},
        {kr740, false, "[CASHIER,5]", {"*SQ5,00K"}},
        {kr740, false, "[Cash ,5]", {"*SQ5,00K"}},
        {kr740, false, "[PL,1][XYZ][_CASH]", {}},
        {kr740,
         false,
         "[RCRT,cash,5][ENTR, tick ,5][USC,cheque,5][USC,card,5]",
         {"*SX5,00M5,00K", "*SV5,00OK", "*SW5,00NK"}},
        {kr740, false, "[RCRT,cash][ENTR][USC,,,]", {}},
        {kr740,
         false,
         "[VAL2,card,3.5][VAL1,CASH,1][VAL4,bmat,2]",
         {"*S2T3,50N", "*S1T1,00K", "*S4T2,00P"}},
        {kr740, false, "[VAL5,CASH,1][VAL,CASH,1][VAL0,CASH,1][VAL2,card]", {}},
        {kr740,
         false,
         "[PGMVAL1,Dollaro,1.05,2]",
         {"*Sl39Q13Q$DOLLARO$QKi", "*Sl94Q1Q1,05QKi", "*Sl95Q1Q2QKi"}},
        {kr740, false, "[PGMVAL1,Dollaro,1.05,1]", {"*Sl39Q13Q$DOLLARO$QKi", "*Sl94Q1Q1,05QKi"}},
        {kr740, false, "[PGMVAL1,Dollaro]", {"*Sl39Q13Q$DOLLARO$QKi"}},
        {TEcrModel::VELUNA,
         false,
         "[pgmval4,Corona danese molto lunga,7.45]",
         {"*Sl39Q16Q$CORONA DANESE M$QKi", "*Sl94Q4Q7,45QKi"}},
        {kr740, false, "[PGMVAL5,X][PGMVAL,X]", {}},
        {kr740, false, "[CODF,rssmra80a01h501u]", {"*So$RSSMRA80A01H501U$Q"}},
        {kr740, false, "[TXT1,A,B]", {"*T A,B"}},
        {kr740, false, "[TXT1]", {"*T "}},
        {kr740, false, "[TXT2,ciao,,a tutti]", {"*T CIAO,,A TUTTI"}},
        {TEcrModel::TAMBERLY,
         false,
         "[TXT1,Grazie, arrivederci e buona giornata]",
         {"*T GRAZIE, ARRIVEDERC"}},
        {kr740, false, "[NS,  123abc][NS,abc]", {"*S123D"}},
        {kr740, false, "[QRYRPT,3][QRYRPT,9]", {"*LI", "*Si", "*SD", "*X3", "*SZ", "*U"}},
        {kr740, false, "[QRYTOT,total][QRYTOT,ab][QRYTOT,  ab]", {"*NTOTA", "*NAB"}},
        {kr740, false, "[FREECMD,*SK,*U]", {"*SK,*U"}},
        {kr740, false, "[freecmd,*sk,x]", {"*sk,x"}},
        {kr740, false, "[FREECMD][FREECMD,][FREECMDX,*SK][FREECMD ,*SK]", {}},
        {kr740, false, "[RELOADPLU][QUIT]", {}},
        {TEcrModel::KR315DC,
         false,
         "[PLU,PANE,1,1,3][PLU,PANE,1,1,1][REP,2,1][CODF,X][TXT1,ciao]",
         {"*S3A", "*S1,00@2B"}},
        // Groups without the arguments they need send nothing and leave the
        // next group alone.
        {kr740,
         false,
         "[PLU,PANE,1.50,1][PLU][RES,PANE,1][REP][CODF][NS][QRYRPT][QRYTOT][PGMVAL1][CASH]",
         {"*SQK"}},
        // Long digit runs do not overflow.
        {kr740,
         false,
         "[REP,99999999999,1][QRYRPT,4294967299][PGMVAL1,X,99999999999.5]",
         {"*S1,00@2147483647B", "*Sl39Q13Q$X$QKi", "*Sl94Q1Q2147483647,5QKi"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Interpret(c.Text, c.Model, c.Full), c.Expected) << c.Text;
}

// Which groups set, keep or clear the subtotal flag, and how a set flag changes SCP2 on
// QUORRALITE.
TEST(CommandInterpreter, SubtotalFlag)
{
    struct Case
    {
        TEcrModel Model;
        const char* Text;
        bool Before;
        bool After;
        L Expected;
    };
    const TEcrModel quorra = TEcrModel::QUORRALITE;
    // SBT sets the flag, CASH clears it, and an SCP2 written as J clears it too. Groups that send
    // nothing still clear it: an out-of-range VAL5, an unknown RCRT type, RELOADPLU, a PLU short
    // of arguments, and SCP1, which QUORRALITE never sends.
    const Case cases[] = {
        {quorra, "[SBT][SCP2,5]", false, false, {"*SQ", "*S5,00J"}},
        {quorra, "[SBT][DRW][SCP2,5]", false, false, {"*SQ", "*SK", "*S5,00J"}},
        {quorra, "[SBT][CASH][SCP2,5]", false, false, {"*SQ", "*SQK", "*S5,00H"}},
        {quorra, "[SCP2,5]", true, false, {"*S5,00J"}},
        {quorra, "[SBT]", false, true, {"*SQ"}},
        // These keep it.
        {quorra,
         "[SBT][DRW][KLOCK][KULOCK][CLEAR][PGMVAL1,X][PGMVAL5,X][FREECMD,*X][QUIT][XYZ]",
         false,
         true,
         {"*SQ", "*SK", "*LI", "*U", "*SZZ", "*Sl39Q13Q$X$QKi", "*X"}},
        {quorra, "[XYZ]", true, true, {}},
        {quorra, "", true, true, {}},
        // These clear it, also when they send nothing.
        {quorra, "[SBT][VAL5,CASH,1]", false, false, {"*SQ"}},
        {quorra, "[SBT][RCRT,none,1]", false, false, {"*SQ"}},
        {quorra, "[SBT][RELOADPLU]", false, false, {"*SQ"}},
        {quorra, "[SBT][PLU,A]", false, false, {"*SQ"}},
        {quorra, "[SBT][SCP1,5]", false, false, {"*SQ"}},
    };
    for (const Case& c : cases) {
        bool flag = c.Before;
        EXPECT_EQ(Interpret(c.Text, c.Model, false, &flag), c.Expected) << c.Text;
        EXPECT_EQ(flag, c.After) << c.Text;
    }
    // The flag is read only on QUORRALITE.
    bool flag = true;
    // On KR740_I_II a set flag leaves SCP2 at H.
    EXPECT_EQ(Interpret("[SCP2,5]", TEcrModel::KR740_I_II, false, &flag), L{"*S5,00H"});
}

TEST(CommandInterpreter, ActionsAndRecognition)
{
    struct Case
    {
        const char* Group;
        TGroupAction Action;
        bool Recognised;
    };
    // Actions match by the start of the group and in any case, so "QUITTING" and "reloadplu,x"
    // count; "QUI" and "RELOAD" are too short and unrecognised, while CASH is recognised with no
    // action.
    const Case cases[] = {
        {"RELOADPLU", TGroupAction::ReloadPlu, true},
        {"reloadplu,x", TGroupAction::ReloadPlu, true},
        {"QUIT", TGroupAction::Quit, true},
        {"QUITTING", TGroupAction::Quit, true},
        {"QUI", TGroupAction::None, false},
        {"CASH", TGroupAction::None, true},
        {"RELOAD", TGroupAction::None, false},
    };
    for (const Case& c : cases) {
        bool flag = false;
        const TGroupOutcome outcome = InterpretGroup(c.Group, {TEcrModel::KR740_I_II, false}, flag);
        EXPECT_EQ(outcome.Action, c.Action) << c.Group;
        EXPECT_EQ(outcome.Recognised, c.Recognised) << c.Group;
        // None of these short groups comes near the length limit.
        EXPECT_FALSE(outcome.TooLong);
    }
}

TEST(CommandInterpreter, OverLongGroupIsRefusedWhole)
{
    bool flag = true;
    const TRegisterTarget target{TEcrModel::KR740_I_II, false};
    // "FREECMD,*" is 9 characters, so the group is exactly kMaxGroupText long.
    const std::string fits = "FREECMD,*" + std::string(kMaxGroupText - 9, 'a');
    ASSERT_EQ(fits.size(), kMaxGroupText);
    TGroupOutcome outcome = InterpretGroup(fits, target, flag);
    EXPECT_FALSE(outcome.TooLong);
    // The command is everything after the 8 characters "FREECMD,", so a group of exactly the limit
    // is still carried out.
    EXPECT_EQ(outcome.Commands, L{fits.substr(8)});

    // One more character, and a cut would have changed what the group says.
    const std::string sale = "PLU," + std::string(kMaxGroupText, 'x') + ",1.50,1,2";
    // The description alone is kMaxGroupText characters, so the group is over the limit and
    // refused before any argument is read.
    outcome = InterpretGroup(sale, target, flag);
    EXPECT_TRUE(outcome.TooLong);
    EXPECT_TRUE(outcome.Commands.empty());
    // A PLU group would clear the flag, but a refused group leaves it as it was.
    EXPECT_TRUE(flag);
}

} // namespace
