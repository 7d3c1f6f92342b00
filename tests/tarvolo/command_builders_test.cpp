// The register command strings of each builder: description and text
// lengths by model, the quantity prefix, the payment and typed-amount lines,
// the models that differ, and the currency programming.

#include "tarvolo/CommandBuilders.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using L = TCommandList;

const char* ModelName(TEcrModel model)
{
    switch (model) {
    case TEcrModel::KR740_I_II:
        return "KR740_I_II";
    case TEcrModel::TAMBERLY:
        return "TAMBERLY";
    case TEcrModel::QUORRALITE:
        return "QUORRALITE";
    case TEcrModel::TAMBERLYEJ:
        return "TAMBERLYEJ";
    case TEcrModel::VELUNA:
        return "VELUNA";
    case TEcrModel::KR315DC:
        return "KR315DC";
    }
    return "?";
}

const std::string kLong = "abcdefghijklmnopqrstuvwxyz0123";
const std::string kLongRaised = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";

// For each model and both FullSizeDescr settings, checks how much of the 30-character text
// survives in a sale line, a text line and a programmed currency name.
TEST(CommandBuilders, DescriptionAndTextLengthsByModel)
{
    struct Case
    {
        TEcrModel Model;
        int Sale;     // FullSizeDescr off; -1: no description line
        int SaleFull; // FullSizeDescr on
        int Text;     // -1: no text line
        int Currency; // -1: not cut
    };
    // Reading one row: on KR740_I_II a sale keeps 18 raised characters, or 21 with FullSizeDescr,
    // a text line always keeps 21 and a currency name 18; KR315DC sends no sale or text line but
    // leaves the currency name whole.
    const Case cases[] = {
        {TEcrModel::KR740_I_II, 18, 21, 21, 18}, {TEcrModel::VELUNA, 15, 18, 18, 15},
        {TEcrModel::TAMBERLY, 15, 18, 18, 15},   {TEcrModel::QUORRALITE, 24, 27, 27, 24},
        {TEcrModel::TAMBERLYEJ, 24, 27, 27, 24}, {TEcrModel::KR315DC, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ModelName(c.Model));
        // Each model runs twice, once per FullSizeDescr value, so the Text and Currency columns
        // are checked under both settings and must come out the same.
        for (bool full : {false, true}) {
            const TRegisterTarget target{c.Model, full};
            const int sale = full ? c.SaleFull : c.Sale;
            // Price "1" comes out as "1,00" and the fourth argument 1 closes the line as "C1B"; a
            // quantity of "1" adds no prefix command, so the list holds one line.
            const L line = SendSaleLine(target, kLong, "1", 1, "1", false);
            if (sale < 0)
                EXPECT_EQ(line, L{});
            else
                EXPECT_EQ(line, L{"*S1,00@C$" + kLongRaised.substr(0, sale) + "$C1B"}) << full;
            // The text line does not depend on FullSizeDescr.
            const L text = SendTextLine(target, kLong);
            if (c.Text < 0)
                EXPECT_EQ(text, L{});
            else
                EXPECT_EQ(text, L{"*T " + kLongRaised.substr(0, c.Text)}) << full;
            // A -1 keeps all 30 raised characters, so on KR315DC the currency name goes out uncut
            // even though its sale and text lines are empty.
            const std::string currency =
                c.Currency < 0 ? kLongRaised : kLongRaised.substr(0, c.Currency);
            // With no rate and no last argument only the name command is sent; currency slot 1
            // shows up as the "13Q" inside it.
            EXPECT_EQ(SendPgmVal(target, 1, kLong, std::nullopt, std::nullopt),
                      L{"*Sl39Q13Q$" + currency + "$QKi"});
        }
    }
}

// Sale, refund and department lines on KR740_I_II: price form, description cut, quantity prefix,
// refund marker, blanks for unprintable characters and long digit runs.
TEST(CommandBuilders, SaleLines)
{
    const TRegisterTarget kr740{TEcrModel::KR740_I_II, false};
    const TRegisterTarget kr740Full{TEcrModel::KR740_I_II, true};
    // Twenty-two characters: the cut at 18 ends at "GR" and the cut at 21 at "GRAND", and the byte
    // after "Caff" comes out as a plain E.
    const std::string caffe = "Caff\xE8 macchiato grande";
    // "1.20" is written with a comma and two decimals as "1,20", and the 3 closes the line as
    // "C3B".
    EXPECT_EQ(SendSaleLine(kr740, caffe, "1.20", 3, "1", false),
              L{"*S1,20@C$CAFFE MACCHIATO GR$C3B"});
    EXPECT_EQ(SendSaleLine(kr740Full, caffe, "1.20", 3, "1", false),
              L{"*S1,20@C$CAFFE MACCHIATO GRAND$C3B"});
    // Accented capitals, common on receipts, are letters too.
    EXPECT_EQ(SendSaleLine(kr740, "CAFF\xC8 \xC0 PI\xD9 GUSTI", "1.20", 1, "1", false),
              L{"*S1,20@C$CAFFE A PIU GUSTI$C1B"});
    // The quantity prefix goes first; a quantity of 1 or 0 needs none.
    EXPECT_EQ(SendSaleLine(kr740, "Pane", "1.50", 1, "2", false), (L{"*S2A", "*S1,50@C$PANE$C1B"}));
    // A fractional quantity keeps its decimals as typed, point turned to comma: "2.5" gives the
    // prefix "*S2,5A".
    EXPECT_EQ(SendSaleLine(kr740, "Pane", "1.50", 1, "2.5", false),
              (L{"*S2,5A", "*S1,50@C$PANE$C1B"}));
    EXPECT_EQ(SendSaleLine(kr740, "Pane", "1.50", 1, "0", false), (L{"*S1,50@C$PANE$C1B"}));
    // A refund always says so, with or without a quantity.
    for (const char* quantity : {"1", "0", ""})
        EXPECT_EQ(SendRefundLine(kr740, "Pane", "1.50", 1, quantity),
                  (L{"*SE", "*S1,50@C$PANE$C1B"}))
            << quantity;
    // A quantity other than 1 or 0 joins the refund marker, giving "*SE3A" instead of "*SE"
    // followed by a separate prefix.
    EXPECT_EQ(SendRefundLine(kr740, "Pane", "1.50", 1, "3"), (L{"*SE3A", "*S1,50@C$PANE$C1B"}));
    // A department line has no description.
    EXPECT_EQ(SendDepartmentLine(kr740, 5, "2", ""), L{"*S2,00@5B"});
    // An empty amount is written as "0,00", while the quantity "3" still gets its prefix command
    // first.
    EXPECT_EQ(SendDepartmentLine(kr740, 5, "", "3"), (L{"*S3A", "*S0,00@5B"}));
    // Characters the register cannot print become blanks; the length stays.
    EXPECT_EQ(SendSaleLine(kr740, "P\xE2t\xE9 $1,5", "1", 2, "1", false),
              L{"*S1,00@C$P TE  1 5$C2B"});
    // Long digit runs keep their digits; no number wraps around.
    EXPECT_EQ(SendDepartmentLine(kr740, 2147483647, "123456789012345678901.5", ""),
              L{"*S123456789012345678901,50@2147483647B"});
}

// On KR315DC only quantity prefixes, the refund marker and department lines are sent; the sale,
// fiscal-code and text builders give empty lists.
TEST(CommandBuilders, Kr315dcSendsNoDescriptionsTextsOrFiscalCode)
{
    const TRegisterTarget kr315{TEcrModel::KR315DC, false};
    // The sale line itself is dropped but the prefix "*S3A" is kept, so with a quantity of 1
    // nothing at all remains, as the next check shows.
    EXPECT_EQ(SendSaleLine(kr315, "Pane", "1.50", 1, "3", false), L{"*S3A"});
    EXPECT_EQ(SendSaleLine(kr315, "Pane", "1.50", 1, "1", false), L{});
    EXPECT_EQ(SendRefundLine(kr315, "Pane", "1.50", 1, "1"), L{"*SE"});
    // A department line carries no description, so KR315DC sends it in the same form as the other
    // models.
    EXPECT_EQ(SendDepartmentLine(kr315, 4, "1.50", "2"), (L{"*S2A", "*S1,50@4B"}));
    EXPECT_EQ(SendCodf(kr315, "RSSMRA"), L{});
    EXPECT_EQ(SendTextLine(kr315, std::string("Grazie")), L{});
    // Even a missing text, which on KR740_I_II gives "*T ", sends nothing here.
    EXPECT_EQ(SendTextLine(kr315, std::nullopt), L{});
}

// Payment lines, and the typed-amount and VAL lines that pick a tender letter from a type name.
TEST(CommandBuilders, PaymentsAndTypedAmounts)
{
    // With no amount the tender letter follows "*SQ" directly.
    EXPECT_EQ(SendPaymentLine(std::nullopt, 'K'), L{"*SQK"});
    EXPECT_EQ(SendPaymentLine("10", 'K'), L{"*SQ10,00K"});
    // The amount is read up to the first character that is not part of a number, so "7.5x" is sent
    // as "7,50".
    EXPECT_EQ(SendPaymentLine("7.5x", 'N'), L{"*SQ7,50N"});

    struct Case
    {
        char Command;
        const char* Type;
        std::optional<std::string_view> Amount;
        L Expected;
    };
    // Seen here: cash gives K, tick O, card N, ass L and BMAT P, in any case and with blanks, tabs
    // or newlines around the name. "cheque", "cashier", "ca sh" or a missing amount send nothing.
    // 'X' writes amount, M, amount again and the letter; 'V' and 'W' write amount, letter, then K.
    const Case cases[] = {
        {'X', "cash", "5", {"*SX5,00M5,00K"}},
        {'V', " tick ", "5", {"*SV5,00OK"}},
        {'W', "cheque", "5", {}},
        {'W', "card", "5", {"*SW5,00NK"}},
        {'X', "ass", "1.5", {"*SX1,50M1,50L"}},
        {'V', "BMAT", "2", {"*SV2,00PK"}},
        {'X', "cash", std::nullopt, {}},
        {'V', "cashier", "5", {}},
        {'W', "ca sh", "5", {}},
        {'V', "\tCaSh\n", "3", {"*SV3,00KK"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SendTypedAmountLine(c.Command, c.Type, c.Amount), c.Expected)
            << c.Command << " " << c.Type;

    // The first argument stands before "T", then the amount and the tender letter: "2", "card",
    // "3.5" gives "*S2T3,50N".
    EXPECT_EQ(SendValLine("2", "card", "3.5"), L{"*S2T3,50N"});
    EXPECT_EQ(SendValLine("4", " tick", "1"), L{"*S4T1,00O"});
    EXPECT_EQ(SendValLine("1", "cheque", "1"), L{});
    // Unlike SendPaymentLine, a missing amount sends nothing rather than the letter alone.
    EXPECT_EQ(SendValLine("1", "cash", std::nullopt), L{});
}

// Every money field rounds to whole cents, half away from zero: "1.005" becomes 1,01, "0.004"
// becomes 0,00, and "99.995" carries over into 100,00.
TEST(CommandBuilders, AmountsOfThreeAndMoreDecimalsAreWholeCents)
{
    // Every money field of every builder: the amount as sent, in cents,
    // rounded half away from zero.
    const struct
    {
        const char* Amount;
        const char* Cents;
    } cases[] = {
        {"2.050", "2,05"},  {"0.050", "0,05"},   {"12.050", "12,05"}, {"1.005", "1,01"},
        {"1.0050", "1,01"}, {"10.001", "10,00"}, {"1.999", "2,00"},   {"99.995", "100,00"},
        {"0.004", "0,00"},  {"2.500", "2,50"},
    };
    const TRegisterTarget kr740{TEcrModel::KR740_I_II, false};
    const TRegisterTarget quorra{TEcrModel::QUORRALITE, false};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Amount);
        // The expected money form of this case, placed into every builder's expected line below.
        const std::string a = c.Cents;
        EXPECT_EQ(SendSaleLine(kr740, "Pane", c.Amount, 1, "1", false),
                  L{"*S" + a + "@C$PANE$C1B"});
        EXPECT_EQ(SendRefundLine(kr740, "Pane", c.Amount, 1, "2"),
                  (L{"*SE2A", "*S" + a + "@C$PANE$C1B"}));
        EXPECT_EQ(SendDepartmentLine(kr740, 7, c.Amount, ""), L{"*S" + a + "@7B"});
        EXPECT_EQ(SendPaymentLine(c.Amount, 'K'), L{"*SQ" + a + "K"});
        EXPECT_EQ(SendPaymentLine(c.Amount, 'M'), L{"*SQ" + a + "M"});
        EXPECT_EQ(SendScv(kr740, c.Amount), L{"*S" + a + "J"});
        EXPECT_EQ(SendScv(quorra, c.Amount), L{"*S" + a + "I"});
        EXPECT_EQ(SendScp(kr740, 1, c.Amount, false), L{"*S" + a + "I"});
        EXPECT_EQ(SendScp(kr740, 2, c.Amount, false), L{"*S" + a + "H"});
        EXPECT_EQ(SendScp(quorra, 2, c.Amount, true), L{"*S" + a + "J"});
        EXPECT_EQ(SendTypedAmountLine('X', "cash", c.Amount), L{"*SX" + a + "M" + a + "K"});
        EXPECT_EQ(SendTypedAmountLine('V', "tick", c.Amount), L{"*SV" + a + "OK"});
        EXPECT_EQ(SendTypedAmountLine('W', "card", c.Amount), L{"*SW" + a + "NK"});
        EXPECT_EQ(SendValLine("3", "bmat", c.Amount), L{"*S3T" + a + "P"});
    }
    // Quantities keep their decimals in the quantity prefix; so does a
    // currency's rate.
    EXPECT_EQ(SendSaleLine(kr740, "Prosciutto", "12.050", 1, "0.250", false),
              (L{"*S0,250A", "*S12,05@C$PROSCIUTTO$C1B"}));
    // The quantity "1.005" keeps its three decimals in the prefix, while the amount "1.999" rounds
    // to "2,00".
    EXPECT_EQ(SendDepartmentLine(kr740, 2, "1.999", "1.005"), (L{"*S1,005A", "*S2,00@2B"}));
    // A rate is not money: "1936.275" keeps all three decimals in the second command, which
    // programs the rate of slot 1.
    EXPECT_EQ(SendPgmVal(kr740, 1, "Lira", "1936.275", std::nullopt),
              (L{"*Sl39Q13Q$LIRA$QKi", "*Sl94Q1Q1936,275QKi"}));
}

TEST(CommandBuilders, DiscountsDependOnTheModelAndTheSubtotal)
{
    struct Case
    {
        TEcrModel Model;
        L Scv, Scp1, Scp2, Scp2AfterSubtotal;
    };
    // Only QUORRALITE changes letters: SCV uses I, SCP1 sends nothing, SCP2 gives H, or J after a
    // subtotal. VELUNA differs only in writing the SCP2 amount as typed, "5" instead of "5,00".
    const Case cases[] = {
        {TEcrModel::KR740_I_II, {"*S5,00J"}, {"*S5,00I"}, {"*S5,00H"}, {"*S5,00H"}},
        {TEcrModel::TAMBERLY, {"*S5,00J"}, {"*S5,00I"}, {"*S5,00H"}, {"*S5,00H"}},
        {TEcrModel::TAMBERLYEJ, {"*S5,00J"}, {"*S5,00I"}, {"*S5,00H"}, {"*S5,00H"}},
        {TEcrModel::KR315DC, {"*S5,00J"}, {"*S5,00I"}, {"*S5,00H"}, {"*S5,00H"}},
        {TEcrModel::VELUNA, {"*S5,00J"}, {"*S5,00I"}, {"*S5H"}, {"*S5H"}},
        {TEcrModel::QUORRALITE, {"*S5,00I"}, {}, {"*S5,00H"}, {"*S5,00J"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ModelName(c.Model));
        const TRegisterTarget target{c.Model, false};
        EXPECT_EQ(SendScv(target, "5"), c.Scv);
        EXPECT_EQ(SendScp(target, 1, "5", false), c.Scp1);
        EXPECT_EQ(SendScp(target, 2, "5", false), c.Scp2);
        // The subtotal flag is set here, yet only the QUORRALITE row ends in a different letter.
        EXPECT_EQ(SendScp(target, 2, "5", true), c.Scp2AfterSubtotal);
    }
    const TRegisterTarget kr740{TEcrModel::KR740_I_II, false};
    // An empty discount amount counts as zero and is sent as "0,00".
    EXPECT_EQ(SendScv(kr740, ""), L{"*S0,00J"});
}

// VELUNA takes its discount without the decimals that the money form adds,
// but as money all the same: past the cent it is rounded, as on every model.
TEST(CommandBuilders, VelunaDiscountIsWrittenAsSentAndRoundedToTheCent)
{
    // Worked pairs: "2.5" and "2.50" stay as typed, "2.000" drops to "2", "2.050" becomes "2,05",
    // "9.995" carries to "10,00", "3.1415x" stops at the x and rounds to "3,14", and an empty
    // amount is "0".
    const std::pair<const char*, const char*> cases[] = {
        {"5", "*S5H"},          {"2.5", "*S2,5H"},     {"2.50", "*S2,50H"},  {"2.000", "*S2H"},
        {"", "*S0H"},           {"2.050", "*S2,05H"},  {"1.999", "*S2,00H"}, {"1.005", "*S1,01H"},
        {"10.001", "*S10,00H"}, {"9.995", "*S10,00H"}, {"0.004", "*S0,00H"}, {"3.1415x", "*S3,14H"},
    };
    const TRegisterTarget veluna{TEcrModel::VELUNA, false};
    for (const auto& [amount, expected] : cases) {
        SCOPED_TRACE(amount);
        EXPECT_EQ(SendScp(veluna, 2, amount, false), L{expected});
        // The subtotal flag does not change VELUNA's letter, so both calls expect the same line.
        EXPECT_EQ(SendScp(veluna, 2, amount, true), L{expected});
    }
}

TEST(CommandBuilders, FiscalCodeTotalsReportsAndTexts)
{
    const TRegisterTarget kr740{TEcrModel::KR740_I_II, false};
    const TRegisterTarget tamberly{TEcrModel::TAMBERLY, false};
    // The fiscal code is raised to capitals and placed between "*So$" and "$Q".
    EXPECT_EQ(SendCodf(kr740, "rssmra80a01h501u"), L{"*So$RSSMRA80A01H501U$Q"});
    // The comma and the '$' become blanks and the byte after "ab," becomes E, so five characters
    // in give five out.
    EXPECT_EQ(SendCodf(kr740, "ab,\xE8$"), L{"*So$AB E $Q"});

    // TAMBERLY keeps 18 characters of a text line, and the comma survives, unlike in a fiscal
    // code.
    EXPECT_EQ(SendTextLine(tamberly, std::string("Grazie, arrivederci e buona giornata")),
              L{"*T GRAZIE, ARRIVEDERC"});
    EXPECT_EQ(SendTextLine(kr740, std::nullopt), L{"*T "});
    // In a text line only '$' becomes a blank; the comma stays.
    EXPECT_EQ(SendTextLine(kr740, std::string("A,B$")), L{"*T A,B "});

    // SendNs skips leading blanks and reads digits up to the first non-digit, so "45 6" stops at
    // the blank; no leading digit, or a minus sign, sends nothing.
    EXPECT_EQ(SendNs("  123abc"), L{"*S123D"});
    EXPECT_EQ(SendNs("45 6"), L{"*S45D"});
    EXPECT_EQ(SendNs("abc"), L{});
    EXPECT_EQ(SendNs("-12"), L{});

    // Reports 1 to 8 put "*X" and the number between the same three opening and two closing
    // commands; 0, 9 and -1 send nothing.
    EXPECT_EQ(SendQryRpt(3), (L{"*LI", "*Si", "*SD", "*X3", "*SZ", "*U"}));
    EXPECT_EQ(SendQryRpt(1), (L{"*LI", "*Si", "*SD", "*X1", "*SZ", "*U"}));
    EXPECT_EQ(SendQryRpt(8), (L{"*LI", "*Si", "*SD", "*X8", "*SZ", "*U"}));
    for (int n : {0, 9, -1})
        EXPECT_EQ(SendQryRpt(n), L{}) << n;

    // Fewer than four characters send nothing, counted before leading blanks are dropped: "  ab"
    // passes and sends AB. At most four raised characters go out, so "total" becomes TOTA.
    EXPECT_EQ(SendQryTot("ab"), L{});
    EXPECT_EQ(SendQryTot("abc"), L{});
    EXPECT_EQ(SendQryTot("  ab"), L{"*NAB"});
    EXPECT_EQ(SendQryTot("total"), L{"*NTOTA"});
    EXPECT_EQ(SendQryTot(" to tale "), L{"*NTO T"});
}

TEST(CommandBuilders, FixedCommands)
{
    EXPECT_EQ(SendSbt(), L{"*SQ"});
    EXPECT_EQ(SendDrw(), L{"*SK"});
    EXPECT_EQ(SendReg(), L{"*SZZi"});
    EXPECT_EQ(SendKlock(), L{"*LI"});
    EXPECT_EQ(SendKulock(), L{"*U"});
    // SendEod is the only fixed command here that sends more than one line, three in order.
    EXPECT_EQ(SendEod(), (L{"*SjA", "*SkK", "*Si"}));
    EXPECT_EQ(SendNfis(), L{"*Sm"});
    EXPECT_EQ(SendOpenSf(), L{"*Sn"});
    EXPECT_EQ(SendSto(), L{"*SG"});
    EXPECT_EQ(SendClear(), L{"*SZZ"});
}

// Currency slots 1 to 4 show in the name command as slot plus 12: 1 gives 13Q and 4 gives 16Q. The
// rate command follows only when a rate is given, the last command only when the last argument is
// not "1", and slots 0, 5 and -1 send nothing.
TEST(CommandBuilders, CurrencyProgramming)
{
    const TRegisterTarget kr740{TEcrModel::KR740_I_II, false};
    EXPECT_EQ(SendPgmVal(kr740, 1, "Dollaro", "1.05", "2"),
              (L{"*Sl39Q13Q$DOLLARO$QKi", "*Sl94Q1Q1,05QKi", "*Sl95Q1Q2QKi"}));
    // A last argument of "1" sends no third command, while "2" above and "0" below do.
    EXPECT_EQ(SendPgmVal(kr740, 1, "Dollaro", "1.05", "1"),
              (L{"*Sl39Q13Q$DOLLARO$QKi", "*Sl94Q1Q1,05QKi"}));
    EXPECT_EQ(SendPgmVal(kr740, 4, "Yen", "2", "0"),
              (L{"*Sl39Q16Q$YEN$QKi", "*Sl94Q4Q2QKi", "*Sl95Q4Q0QKi"}));
    // Without a rate only the name command is sent, even though "2" is given; the comma in the
    // name becomes a blank.
    EXPECT_EQ(SendPgmVal(kr740, 2, "Sterlina,uk", std::nullopt, "2"),
              (L{"*Sl39Q14Q$STERLINA UK$QKi"}));
    for (int n : {0, 5, -1})
        EXPECT_EQ(SendPgmVal(kr740, n, "X", "1", "2"), L{}) << n;

    struct Rate
    {
        const char* Text;
        const char* Register;
    };
    // Rates are read as typed: decimals that are all zero drop with the point ("2.0", "2.",
    // "3.00"), others stay, trailing zero included ("1.050"). Reading stops at a non-digit ("1.x5"
    // gives "1"), no digits give "0", and a leading point gets a 0.
    const Rate rates[] = {
        {"1936.27", "1936,27"}, {"1.05", "1,05"},   {"2.0", "2"},  {"2", "2"},   {"2.", "2"},
        {"0.5", "0,5"},         {"1.050", "1,050"}, {"1.x5", "1"}, {"abc", "0"}, {".25", "0,25"},
        {"3.00", "3"}};
    for (const Rate& rate : rates)
        EXPECT_EQ(SendPgmVal(kr740, 3, "X", rate.Text, std::nullopt),
                  (L{"*Sl39Q15Q$X$QKi", "*Sl94Q3Q" + std::string(rate.Register) + "QKi"}))
            << rate.Text;
}

} // namespace
