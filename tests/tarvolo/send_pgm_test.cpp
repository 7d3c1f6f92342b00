// The configuration sender's builder: configuration lines to register
// commands, per model.

#include "tarvolo/SendPgm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Commands = std::vector<std::string>;

// One row for CheckLines: a configuration line, the model it is built for, and the exact commands
// PgmLineCommands must return; an empty Expected means the line yields no command at all.
struct LineCase
{
    const char* Line;
    TEcrModel Model;
    Commands Expected;
};

// Short names for the models, so that each case row fits on one line.
constexpr TEcrModel KR740 = TEcrModel::KR740_I_II;
constexpr TEcrModel TAMBERLY = TEcrModel::TAMBERLY;
constexpr TEcrModel VELUNA = TEcrModel::VELUNA;
constexpr TEcrModel QUORRA = TEcrModel::QUORRALITE;
constexpr TEcrModel TAMBERLYEJ = TEcrModel::TAMBERLYEJ;
constexpr TEcrModel KR315 = TEcrModel::KR315DC;

// Runs each row through PgmLineCommands alone, without the framing that BuildPgmCommands adds. On
// a mismatch it prints the line and the model's numeric value, so the failing row can be found
// among many similar ones.
void CheckLines(const std::vector<LineCase>& cases)
{
    for (const LineCase& c : cases)
        EXPECT_EQ(PgmLineCommands(c.Line, c.Model), c.Expected)
            << "line «" << c.Line << "» model " << static_cast<int>(c.Model);
}

// Blanks, comments, keys without '=', unknown keys, commented-out keys and an empty key all give
// nothing. The last row also shows that keys match in any case and that the value is upper-cased:
// dpt1=x gives $X$.
TEST(SendPgm, LinesThatMeanNothingQueueNothing)
{
    CheckLines({
        {"", KR740, {}},
        {"   # comment", KR740, {}},
        {"\t\r\n", KR740, {}},
        {"DPT1", KR740, {}},
        {"XYZ=1", KR740, {}},
        {"#DPT1=Frutta", KR740, {}},
        {"=1", KR740, {}},
        // A key must begin with its word: blanks before it are skipped, but
        // nothing else is.
        {"XDPT1=Frutta", KR740, {}},
        {"  \tdpt1=x", KR740, {"*S01Q01B$X$QK"}},
    });
}

// The four framing commands come first and last even when no line yields a command. Lines that
// yield nothing leave no gap, and the others keep their file order between the framing commands.
TEST(SendPgm, FramingCommandsAlwaysSurroundTheLines)
{
    EXPECT_EQ(BuildPgmCommands({}, KR740), (Commands{"*LI", "*Sl", "*Si", "*U"}));
    EXPECT_EQ(BuildPgmCommands({"# only comments", "", "XYZ=1", "DPT1"}, KR740),
              (Commands{"*LI", "*Sl", "*Si", "*U"}));
    EXPECT_EQ(BuildPgmCommands({"ROUND=2", "junk", "CASHNUM=7"}, KR740),
              (Commands{"*LI", "*Sl", "*S46Q02K", "*S49Q07K", "*Si", "*U"}));
}

// SYSFLAGn writes a single value digit before the two-digit index: 1 only for the value 1, and 0
// for anything else, so both 2 and 0 give 0. SYSFLAGBYTEn copies the value as written, and an
// empty value gives 0. The index width is a minimum only: 123 prints as 123, so SYSFLAG123=1 gives
// 1123.
TEST(SendPgm, SystemFlags)
{
    CheckLines({
        {"SYSFLAG5=1", KR740, {"*S40Q105K"}},
        {"SYSFLAG5=2", KR740, {"*S40Q005K"}},
        {"SYSFLAG5=0", KR740, {"*S40Q005K"}},
        {"SYSFLAG12= 1", KR740, {"*S40Q112K"}},
        {"SYSFLAGBYTE3=12", KR740, {"*S40Q1203K"}},
        {"SYSFLAGBYTE3=", KR740, {"*S40Q003K"}},
        // The index of a system flag is not checked.
        {"SYSFLAG0=1", KR740, {"*S40Q100K"}},
        {"SYSFLAG123=1", KR740, {"*S40Q1123K"}},
    });
}

// DPTFLAG keeps the first four digits, turning each one that is not '1' into '0', and right-aligns
// a shorter value with zeros: 11 gives 0011 and 1210 gives 1010. PAYFLAG takes indexes 1 to 6, and
// the closing letter runs from K (1) to P (6). DISFLAG takes 1 to 3, and the letter runs from H to
// J.
TEST(SendPgm, FlagFields)
{
    CheckLines({
        {"DPTFLAG2=1210", KR740, {"*S03Q02B1010QK"}},
        {"DPTFLAG2=11", KR740, {"*S03Q02B0011QK"}},
        {"DPTFLAG2=1010", KR740, {"*S03Q02B1010QK"}},
        {"DPTFLAG2=x", KR740, {"*S03Q02B0000QK"}},
        // Digits after the fourth stay as they are.
        {"DPTFLAG2=111192", KR740, {"*S03Q02B111192QK"}},
        {"PAYFLAG1=0110", KR740, {"*S25Q0110K"}},
        {"PAYFLAG6=1", KR740, {"*S25Q0001P"}},
        {"PAYFLAG0=1", KR740, {}},
        {"PAYFLAG7=1", KR740, {}},
        {"DISFLAG1=1000", KR740, {"*S23Q1000H"}},
        {"DISFLAG3=1000", KR740, {"*S23Q1000J"}},
        {"DISFLAG4=1", KR740, {}},
    });
}

// CLICHE1 to CLICHE6 go to *S30 to *S35, upper-cased and centred in the model's header width, with
// the blanks rounded down. On KR740 the width is 21: BAR ROMA has 8 characters, and (21-8)/2 gives
// 6 blanks. On VELUNA the width is 18, which gives 5. On QUORRA it is 27, which gives 9. On KR740
// a single A gets (21-1)/2 = 10 blanks. KR315 gets no header lines.
TEST(SendPgm, HeaderLinesAreCentredPerModel)
{
    CheckLines({
        {"CLICHE1=Bar Roma", KR740, {"*S30Q$      BAR ROMA$Q"}},
        {"CLICHE1=Bar Roma", VELUNA, {"*S30Q$     BAR ROMA$K"}},
        {"CLICHE1=Bar Roma", TAMBERLY, {"*S30Q$     BAR ROMA$K"}},
        {"CLICHE1=Bar Roma", QUORRA, {"*S30Q$         BAR ROMA$K"}},
        {"CLICHE1=Bar Roma", TAMBERLYEJ, {"*S30Q$         BAR ROMA$K"}},
        {"CLICHE6=A", KR740, {"*S35Q$          A$Q"}},
        {"CLICHE1=", KR740, {"*S30Q$$Q"}},
        {"CLICHE7=X", KR740, {}},
        {"CLICHE0=X", KR740, {}},
        {"CLICHE1=Bar Roma", KR315, {}},
        // Commas belong to the text and are blanked; the header width cuts.
        {"CLICHE2=Via Roma, 1", KR740, {"*S31Q$     VIA ROMA  1$Q"}},
        {"CLICHE2=ABCDEFGHIJKLMNOPQRSTUVWXYZ", KR740, {"*S31Q$ABCDEFGHIJKLMNOPQRSTU$Q"}},
        {"CLICHE2=ABCDEFGHIJKLMNOPQRSTUVWXYZ", VELUNA, {"*S31Q$ABCDEFGHIJKLMNOPQR$K"}},
        {"CLICHE2=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", QUORRA, {"*S31Q$ABCDEFGHIJKLMNOPQRSTUVWXYZ0$K"}},
    });
}

// DESCR indexes 7 to 26 are accepted. Both '=' and ',' inside the text become blanks, and the text
// is cut to the model's header width. That width is 21 on KR740 and 18 on TAMBERLY, while on KR315
// all 26 letters remain.
TEST(SendPgm, Descriptions)
{
    CheckLines({
        {"DESCR8=A=B", KR740, {"*S39Q08Q$A B$QK"}},
        {"DESCR7=Totale", KR740, {"*S39Q07Q$TOTALE$QK"}},
        {"DESCR26=Resto, euro", KR740, {"*S39Q26Q$RESTO  EURO$QK"}},
        {"DESCR6=X", KR740, {}},
        {"DESCR27=X", KR740, {}},
        // Cut to the header width, not the description width.
        {"DESCR9=ABCDEFGHIJKLMNOPQRSTUVWXYZ", KR740, {"*S39Q09Q$ABCDEFGHIJKLMNOPQRSTU$QK"}},
        {"DESCR9=ABCDEFGHIJKLMNOPQRSTUVWXYZ", TAMBERLY, {"*S39Q09Q$ABCDEFGHIJKLMNOPQR$QK"}},
        {"DESCR9=ABCDEFGHIJKLMNOPQRSTUVWXYZ", KR315, {"*S39Q09Q$ABCDEFGHIJKLMNOPQRSTUVWXYZ$QK"}},
    });
}

// DPT indexes 1 to 64 are accepted. Each comma field present goes to its own command from *S01 to
// *S06: the name, then amounts with a decimal comma and two places, then the four-digit flags,
// then the plain number. Text after '#' is dropped. Names are cut to 18 characters on KR740 and
// TAMBERLYEJ and to 15 on VELUNA, and are not cut on KR315. An accented byte comes out as its
// plain letter.
TEST(SendPgm, Departments)
{
    CheckLines({
        {"dpt2=Frutta,1.5 # note", KR740, {"*S01Q02B$FRUTTA$QK", "*S02Q02B1,50QK"}},
        {"DPT3=Frutta,1.5,1010,2,100,0",
         KR740,
         {"*S01Q03B$FRUTTA$QK", "*S02Q03B1,50QK", "*S03Q03B1010QK", "*S04Q03B2QK",
          "*S05Q03B100,00QK", "*S06Q03B0,00QK"}},
        // Fields beyond the sixth are ignored; an empty field is present.
        {"DPT64=A,,,,,,9",
         KR740,
         {"*S01Q64B$A$QK", "*S02Q64B0,00QK", "*S03Q64B0000QK", "*S04Q64B0QK", "*S05Q64B0,00QK",
          "*S06Q64B0,00QK"}},
        {"DPT4=Pane,", KR740, {"*S01Q04B$PANE$QK", "*S02Q04B0,00QK"}},
        {"DPT0=Frutta", KR740, {}},
        {"DPT65=Frutta", KR740, {}},
        {"DPT=Frutta", KR740, {}},
        {"DPT1=ABCDEFGHIJKLMNOPQRSTUVW,2.00",
         KR740,
         {"*S01Q01B$ABCDEFGHIJKLMNOPQR$QK", "*S02Q01B2,00QK"}},
        {"DPT1=ABCDEFGHIJKLMNOPQRSTUVW,2.00",
         VELUNA,
         {"*S01Q01B$ABCDEFGHIJKLMNO$QK", "*S02Q01B2,00QK"}},
        {"DPT1=ABCDEFGHIJKLMNOPQRSTUVW,2.00",
         TAMBERLYEJ,
         {"*S01Q01B$ABCDEFGHIJKLMNOPQR$QK", "*S02Q01B2,00QK"}},
        {"DPT1=ABCDEFGHIJKLMNOPQRSTUVW,2.00",
         KR315,
         {"*S01Q01B$ABCDEFGHIJKLMNOPQRSTUVW$QK", "*S02Q01B2,00QK"}},
        // The index reads like any number: blanks, then digits.
        {"DPT 7 =Latte", KR740, {"*S01Q07B$LATTE$QK"}},
        {"DPT1=Caff\xE8", KR740, {"*S01Q01B$CAFFE$QK"}},
    });
}

// An article needs four fields, or else it yields nothing. *WH0 holds the code right-aligned in 13
// places, the price as 8 unit digits and 2 cent digits, and then 0000. *WH1 holds the name padded
// to 18 and two letters from the third and fourth fields, counted from A = 1: 1,2 gives AB and 3,1
// gives CA. VELUNA cuts the name to 15 before padding.
TEST(SendPgm, Articles)
{
    CheckLines({
        {"PLU123=Pane,2.30,1,2",
         KR740,
         {"*S11Q", "*WH0          12300000002300000", "*WH1PANE              AB", "*SK"}},
        {"PLU123=Pane,2.30,1", KR740, {}},
        {"PLU123=Pane", KR740, {}},
        {"PLU  45=Latte,1,3,1",
         KR740,
         {"*S11Q", "*WH0           4500000001000000", "*WH1LATTE             CA", "*SK"}},
        // The code is cut to 13 digits and may be empty.
        {"PLU12345678901234567=X,0.5,1,1",
         KR740,
         {"*S11Q", "*WH0123456789012300000000500000", "*WH1X                 AA", "*SK"}},
        {"PLU=X,0.5,1,1",
         KR740,
         {"*S11Q", "*WH0             00000000500000", "*WH1X                 AA", "*SK"}},
        {"PLU9=ABCDEFGHIJKLMNOPQRSTUVW,1,1,1",
         VELUNA,
         {"*S11Q", "*WH0            900000001000000", "*WH1ABCDEFGHIJKLMNO   AA", "*SK"}},
        {"PLU9=ABCDEFGHIJKLMNOPQRSTUVW,1,1,1",
         KR315,
         {"*S11Q", "*WH0            900000001000000", "*WH1ABCDEFGHIJKLMNOPQRAA", "*SK"}},
    });
}

// Rounding checks: 1.005 gives 1,01 because half goes away from zero; 9.9951 gives 10,00, carrying
// into the units; 0.004 gives 0,00.
TEST(SendPgm, AmountsAndPricesOfThreeAndMoreDecimalsAreWholeCents)
{
    // A department's three amounts, a discount's amount and an article's
    // price: in cents, rounded half away from zero.
    const struct
    {
        const char* Amount;
        const char* Cents;
        // The eight unit digits that *WH0 holds after the code.
        const char* Units;      // of an article's price, "%08i"
        const char* PriceCents; // "%02i"
    } cases[] = {
        {"2.050", "2,05", "00000002", "05"},   {"0.050", "0,05", "00000000", "05"},
        {"12.050", "12,05", "00000012", "05"}, {"1.005", "1,01", "00000001", "01"},
        {"1.0050", "1,01", "00000001", "01"},  {"10.001", "10,00", "00000010", "00"},
        {"1.999", "2,00", "00000002", "00"},   {"9.9951", "10,00", "00000010", "00"},
        {"2.305", "2,31", "00000002", "31"},   {"0.004", "0,00", "00000000", "00"},
    };
    // Every amount goes into the three amount fields of a department, a discount's amount and an
    // article's price, so the same rounding is checked in each of these places.
    for (const auto& c : cases) {
        const std::string a = c.Cents;
        const std::string amount = c.Amount;
        CheckLines({
            {("DPT5=Frutta," + amount + ",1010,2," + amount + "," + amount).c_str(),
             KR740,
             {"*S01Q05B$FRUTTA$QK", "*S02Q05B" + a + "QK", "*S03Q05B1010QK", "*S04Q05B2QK",
              "*S05Q05B" + a + "QK", "*S06Q05B" + a + "QK"}},
            {("DISC2=Sconto,0100," + amount).c_str(),
             KR740,
             {"*S39Q10Q$SCONTO$QK", "*S23Q0100I", "*S24Q" + a + "I"}},
            {("PLU77=Pane," + amount + ",1,2").c_str(),
             KR740,
             {"*S11Q", std::string("*WH0           77") + c.Units + c.PriceCents + "0000",
              "*WH1PANE              AB", "*SK"}},
        });
    }
    // A currency's rate is no amount: it keeps its decimals.
    CheckLines({{"CHANGE1=Lire,1936.275,2",
                 KR740,
                 {"*S39Q13Q$LIRE$QK", "*S94Q1Q1936,275QK", "*S95Q1Q2QK"}}});
}

// DISC indexes 1 to 3 and PAY indexes 1 to 6 are accepted. PAYn puts its name under description
// 16+n, and a second field becomes the same *S25 command that PAYFLAGn builds.
TEST(SendPgm, DiscountsAndPayments)
{
    CheckLines({
        {"DISC1=Sconto,0100,5", KR740, {"*S39Q09Q$SCONTO$QK", "*S23Q0100H", "*S24Q5,00H"}},
        {"DISC3=Sconto,0100", KR740, {"*S39Q11Q$SCONTO$QK", "*S23Q0100J"}},
        {"DISC4=Sconto,0100,5", KR740, {}},
        {"PAY1=Contanti", KR740, {"*S39Q17Q$CONTANTI$QK"}},
        {"PAY6=Buoni,1000", KR740, {"*S39Q22Q$BUONI$QK", "*S25Q1000P"}},
        {"PAY7=Buoni,1000", KR740, {}},
    });
}

// ROUND and ROUNDING are the same key. REPORTS joins its fields as written, drops the zeros and
// keeps at most eight fields: 1,0,3 gives 13. TABIVA writes up to four rates in two digits each
// and fills the missing ones with 00.
TEST(SendPgm, RoundingReportsVatAndCashNumber)
{
    CheckLines({
        {"ROUND=2", KR740, {"*S46Q02K"}},
        {"ROUNDING=2", KR740, {"*S46Q02K"}},
        {"REPORTS=1,0,3", KR740, {"*S38Q13K"}},
        {"REPORTS=", KR740, {"*S38QK"}},
        {"REPORTS=1,2,3,4,5,6,7,8,9", KR740, {"*S38Q12345678K"}},
        {"REPORTS=-1,12", KR740, {"*S38Q-112K"}},
        {"TABIVA=4,10,20", KR740, {"*S91Q04102000K"}},
        {"TABIVA=4,10,20,22,99", KR740, {"*S91Q04102022K"}},
        {"TABIVA=", KR740, {"*S91Q00000000K"}},
        {"CASHNUM=3", KR740, {"*S49Q03K"}},
    });
}

// CHANGE indexes 1 to 4 are accepted: the name goes under description 12+n, the rate goes to *S94
// and the third field goes to *S95. A rate loses its trailing zero decimals and stops at the first
// byte that is not a digit, so 1936.00x5 gives 1936. With the third field at 1, no *S95 is sent.
TEST(SendPgm, Currencies)
{
    CheckLines({
        {"CHANGE1=Lire,1936.27,2", KR740, {"*S39Q13Q$LIRE$QK", "*S94Q1Q1936,27QK", "*S95Q1Q2QK"}},
        {"CHANGE1=Lire,1936.27,1", KR740, {"*S39Q13Q$LIRE$QK", "*S94Q1Q1936,27QK"}},
        {"CHANGE4=Dollari,1.05,0", KR740, {"*S39Q16Q$DOLLARI$QK", "*S94Q4Q1,05QK", "*S95Q4Q0QK"}},
        {"CHANGE2=Lire,1936", KR740, {"*S39Q14Q$LIRE$QK", "*S94Q2Q1936QK"}},
        {"CHANGE2=Lire,1936.0,2", KR740, {"*S39Q14Q$LIRE$QK", "*S94Q2Q1936QK", "*S95Q2Q2QK"}},
        {"CHANGE2=Lire,1936.00x5,2", KR740, {"*S39Q14Q$LIRE$QK", "*S94Q2Q1936QK", "*S95Q2Q2QK"}},
        {"CHANGE3=Lire", KR740, {"*S39Q15Q$LIRE$QK"}},
        {"CHANGE5=Lire,1,2", KR740, {}},
        {"CHANGE0=Lire,1,2", KR740, {}},
    });
}

TEST(SendPgm, CommandsThatNoFrameCarriesEndTheirLine)
{
    // Without a width a long description cannot travel; the line stops
    // there, and the rest of the configuration still goes.
    const std::string longName(60, 'A');
    // KR315 does not cut names, so a 60-character name would make too long a command, and the
    // whole line yields nothing. With a short name but a 60-digit amount, the name goes out and
    // the amount and every later field are dropped.
    CheckLines({
        {("DPT1=" + longName + ",2").c_str(), KR315, {}},
        {("DPT1=A," + std::string(60, '1') + ",1010").c_str(), KR315, {"*S01Q01B$A$QK"}},
    });
    // The long description is dropped, while ROUND on the next line still reaches the frame.
    EXPECT_EQ(BuildPgmCommands({"DESCR7=" + longName, "ROUND=1"}, KR315),
              (Commands{"*LI", "*Sl", "*S46Q01K", "*Si", "*U"}));
    // No command built for KR315 may exceed 58 characters, whatever the length of the input.
    for (const std::string& command :
         BuildPgmCommands({"DPT1=" + longName, "PLU1=" + longName + ",99999999999999,1,1",
                           "REPORTS=" + std::string(80, '9')},
                          KR315))
        EXPECT_LE(command.size(), 58u) << command;
}

// The extreme integers given for the letters must still produce some byte without overflowing.
// Only the name part of *WH1 is checked, because the two letters themselves are not fixed.
TEST(SendPgm, LettersFromOutOfRangeNumbersDoNotOverflow)
{
    // Any value gives some byte; nothing here may trap.
    const Commands commands = PgmLineCommands("PLU1=X,1,2147483647,-2147483648", KR740);
    ASSERT_EQ(commands.size(), 4u);
    // The first 22 characters are *WH1 and the name padded to 18.
    EXPECT_EQ(commands[2].substr(0, 22), "*WH1X                 ");
    // A letter that comes out as a NUL byte would cut its command short on
    // the line: the line ends before it.
    EXPECT_EQ(PgmLineCommands("PLU123=Pane,2.30,192,1", KR740),
              (Commands{"*S11Q", "*WH0          12300000002300000"}));
}

} // namespace
