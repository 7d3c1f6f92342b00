/*
 * Turns a received text into register commands group by group: SplitGroups cuts out the bracketed
 * groups, and InterpretGroup raises each group's keyword, matches it against kWords by prefix,
 * splits its comma fields and lets Build pick the builder. The subtotalPressed flag is shared
 * across calls, and each recognised group sets, clears or keeps it only after its own commands are
 * built, so groups must be interpreted in text order with one flag. TExecuteOutcome::Add then
 * gathers each group's commands, too-long text and reload or quit action in that order.
 */
#include "tarvolo/CommandInterpreter.h"

#include "tarvolo/DecimalText.h"
#include "tarvolo/NextToken.h"

#include <optional>
#include <string>

std::vector<std::string_view> SplitGroups(std::string_view text)
{
    std::vector<std::string_view> groups;
    TTokenScan scan(text);
    std::optional<std::string_view> piece = scan.NextToken(']');
    while (piece) {
        // Only what follows the first "[" of a piece counts: "x[PLU,a] [SBT]" yields "PLU,a" and
        // "SBT"; a piece without "[" is dropped, and any later "[" stays in the group.
        const std::size_t open = piece->find('[');
        if (open != std::string_view::npos) {
            std::string_view group = piece->substr(open + 1);
            // Leading blanks go but trailing ones stay, and a group that is blank throughout is
            // skipped.
            while (!group.empty() && IsBlank(group.front()))
                group.remove_prefix(1);
            if (!group.empty())
                groups.push_back(group);
        }
        piece = scan.NextToken(']');
        // A "]" right behind another ends the text; one at its very start
        // does not.
        if (piece && piece->empty())
            break;
    }
    return groups;
}

namespace {

// How a recognised keyword changes subtotalPressed: Clear resets it, Set (only SBT) raises it,
// Keep leaves it as the earlier groups left it.
enum class TFlag
{
    Clear,
    Set,
    Keep
};

enum class TKeyword
{
    PLU,
    RES,
    REP,
    SCV,
    SCP1,
    SCP2,
    SBT,
    DRW,
    REG,
    KLOCK,
    KULOCK,
    EOD,
    NFIS,
    OPENSF,
    STO,
    CASH,
    CARD,
    BMAT,
    ASS,
    TICK,
    CRT,
    RCRT,
    ENTR,
    VAL,
    PGMVAL,
    USC,
    CODF,
    CLEAR,
    TXT1,
    TXT2,
    NS,
    QRYRPT,
    QRYTOT,
    RELOADPLU,
    FREECMD,
    QUIT
};

struct TWord
{
    std::string_view Text;
    TKeyword Keyword;
    TFlag Flag;
};

// In matching order. No word begins with another, so at most one matches.
constexpr TWord kWords[] = {
    {"PLU", TKeyword::PLU, TFlag::Clear},        {"RES", TKeyword::RES, TFlag::Clear},
    {"REP", TKeyword::REP, TFlag::Clear},        {"SCV", TKeyword::SCV, TFlag::Clear},
    {"SCP1", TKeyword::SCP1, TFlag::Clear},      {"SCP2", TKeyword::SCP2, TFlag::Clear},
    {"SBT", TKeyword::SBT, TFlag::Set},          {"DRW", TKeyword::DRW, TFlag::Keep},
    {"REG", TKeyword::REG, TFlag::Clear},        {"KLOCK", TKeyword::KLOCK, TFlag::Keep},
    {"KULOCK", TKeyword::KULOCK, TFlag::Keep},   {"EOD", TKeyword::EOD, TFlag::Clear},
    {"NFIS", TKeyword::NFIS, TFlag::Clear},      {"OPENSF", TKeyword::OPENSF, TFlag::Clear},
    {"STO", TKeyword::STO, TFlag::Clear},        {"CASH", TKeyword::CASH, TFlag::Clear},
    {"CARD", TKeyword::CARD, TFlag::Clear},      {"BMAT", TKeyword::BMAT, TFlag::Clear},
    {"ASS", TKeyword::ASS, TFlag::Clear},        {"TICK", TKeyword::TICK, TFlag::Clear},
    {"CRT", TKeyword::CRT, TFlag::Clear},        {"RCRT", TKeyword::RCRT, TFlag::Clear},
    {"ENTR", TKeyword::ENTR, TFlag::Clear},      {"VAL", TKeyword::VAL, TFlag::Clear},
    {"PGMVAL", TKeyword::PGMVAL, TFlag::Keep},   {"USC", TKeyword::USC, TFlag::Clear},
    {"CODF", TKeyword::CODF, TFlag::Clear},      {"CLEAR", TKeyword::CLEAR, TFlag::Keep},
    {"TXT1", TKeyword::TXT1, TFlag::Clear},      {"TXT2", TKeyword::TXT2, TFlag::Clear},
    {"NS", TKeyword::NS, TFlag::Clear},          {"QRYRPT", TKeyword::QRYRPT, TFlag::Clear},
    {"QRYTOT", TKeyword::QRYTOT, TFlag::Clear},  {"RELOADPLU", TKeyword::RELOADPLU, TFlag::Clear},
    {"FREECMD", TKeyword::FREECMD, TFlag::Keep}, {"QUIT", TKeyword::QUIT, TFlag::Keep},
};

// Compares each word with the same number of leading characters of the raised keyword, so extra
// characters after it still match: "VAL3" matches VAL and "PLUS" matches PLU.
const TWord* Match(std::string_view keyword)
{
    for (const TWord& word : kWords)
        if (keyword.substr(0, word.Text.size()) == word.Text)
            return &word;
    return nullptr;
}

// The fields after the keyword; empty ones keep no place.
class TArguments
{
  public:
    // Empty fields are dropped, so "a,,b" gives two fields and b is read as the second; the loop
    // also takes the text after the last comma, and an empty rest gives no fields.
    explicit TArguments(std::string_view rest)
    {
        std::size_t start = 0;
        while (start <= rest.size()) {
            std::size_t comma = rest.find(',', start);
            if (comma == std::string_view::npos)
                comma = rest.size();
            if (comma > start)
                fields_.push_back(rest.substr(start, comma - start));
            start = comma + 1;
        }
    }

    std::size_t Count() const { return fields_.size(); }
    std::optional<std::string_view> operator[](std::size_t i) const
    {
        if (i < fields_.size())
            return fields_[i];
        return std::nullopt;
    }
    std::string_view Or(std::size_t i, std::string_view absent) const
    {
        return i < fields_.size() ? fields_[i] : absent;
    }

  private:
    std::vector<std::string_view> fields_;
};

TCommandList Build(TKeyword keyword, std::string_view raised, const TArguments& args,
                   const std::optional<std::string_view>& rest, const TRegisterTarget& target,
                   bool subtotalPressed)
{
    switch (keyword) {
    case TKeyword::PLU: {
        // Without all four fields the line cannot be told apart from a
        // different one (the fields shift), so nothing is sent.
        if (args.Count() < 4)
            return {};
        const std::string_view quantity = *args[3];
        // A "-" anywhere in the quantity makes the line a refund of the text after it: "-2"
        // refunds 2, while "2" is a sale.
        const std::size_t minus = quantity.find('-');
        if (minus != std::string_view::npos)
            return SendRefundLine(target, std::string(*args[0]), *args[1], ReadNumber(*args[2]),
                                  quantity.substr(minus + 1));
        return SendSaleLine(target, std::string(*args[0]), *args[1], ReadNumber(*args[2]), quantity,
                            false);
    }
    case TKeyword::RES:
        // RES may leave out its quantity, and REP both price and quantity; they are passed as
        // empty texts, which read as 0.
        if (args.Count() < 3)
            return {};
        return SendRefundLine(target, std::string(*args[0]), *args[1], ReadNumber(*args[2]),
                              args.Or(3, ""));
    case TKeyword::REP:
        if (args.Count() < 1)
            return {};
        return SendDepartmentLine(target, ReadNumber(*args[0]), args.Or(1, ""), args.Or(2, ""));
    case TKeyword::SCV:
        return SendScv(target, args.Or(0, ""));
    case TKeyword::SCP1:
        return SendScp(target, 1, args.Or(0, ""), subtotalPressed);
    case TKeyword::SCP2:
        return SendScp(target, 2, args.Or(0, ""), subtotalPressed);
    case TKeyword::SBT:
        return SendSbt();
    case TKeyword::DRW:
        return SendDrw();
    case TKeyword::REG:
        return SendReg();
    case TKeyword::KLOCK:
        return SendKlock();
    case TKeyword::KULOCK:
        return SendKulock();
    case TKeyword::EOD:
        return SendEod();
    case TKeyword::NFIS:
        return SendNfis();
    case TKeyword::OPENSF:
        return SendOpenSf();
    case TKeyword::STO:
        return SendSto();
    case TKeyword::CASH:
        // A missing amount gives nullopt, so the payment key goes out without an amount.
        return SendPaymentLine(args[0], 'K');
    case TKeyword::CARD:
        return SendPaymentLine(args[0], 'N');
    case TKeyword::BMAT:
        return SendPaymentLine(args[0], 'P');
    case TKeyword::ASS:
        return SendPaymentLine(args[0], 'L');
    case TKeyword::TICK:
        return SendPaymentLine(args[0], 'O');
    case TKeyword::CRT:
        return SendPaymentLine(args[0], 'M');
    case TKeyword::RCRT:
        // The type word is the first field and the amount the second; without an amount, or with
        // an unknown type, nothing is sent.
        return SendTypedAmountLine('X', args.Or(0, ""), args[1]);
    case TKeyword::ENTR:
        return SendTypedAmountLine('V', args.Or(0, ""), args[1]);
    case TKeyword::USC:
        return SendTypedAmountLine('W', args.Or(0, ""), args[1]);
    case TKeyword::VAL: {
        // The slot number is the raised keyword text after "VAL", so "VAL2" gives 2; numbers
        // outside 1 to 4 send nothing.
        const std::string_view number = raised.substr(3);
        const int32_t n = ReadNumber(number);
        if (n < 1 || n > 4)
            return {};
        return SendValLine(number, args.Or(0, ""), args[1]);
    }
    case TKeyword::PGMVAL:
        if (args.Count() < 1)
            return {};
        // The slot follows "PGMVAL" in the keyword, so "PGMVAL3" programs slot 3; the second and
        // third fields are the optional rate and mode.
        return SendPgmVal(target, ReadNumber(raised.substr(6)), std::string(*args[0]), args[1],
                          args[2]);
    case TKeyword::CODF:
        if (args.Count() < 1)
            return {};
        return SendCodf(target, std::string(*args[0]));
    case TKeyword::CLEAR:
        return SendClear();
    case TKeyword::TXT1:
    case TKeyword::TXT2:
        // Text lines take the whole rest, commas included, so "TXT1,a,b" prints "a,b"; with no
        // comma the text is nullopt, and both that and an empty rest send "*T ".
        return SendTextLine(target,
                            rest ? std::optional<std::string>(std::string(*rest)) : std::nullopt);
    case TKeyword::NS:
        if (args.Count() < 1)
            return {};
        return SendNs(*args[0]);
    case TKeyword::QRYRPT:
        if (args.Count() < 1)
            return {};
        return SendQryRpt(ReadNumber(*args[0]));
    case TKeyword::QRYTOT:
        if (args.Count() < 1)
            return {};
        return SendQryTot(*args[0]);
    case TKeyword::FREECMD:
        // Only the keyword itself followed by its comma carries a command: a
        // longer keyword or a missing text is not taken for one.
        if (raised != "FREECMD" || !rest || rest->empty())
            return {};
        // The rest goes to the register untouched, commas and case as received.
        return {std::string(*rest)};
    case TKeyword::RELOADPLU:
    case TKeyword::QUIT:
        break;
    }
    return {};
}

} // namespace

TGroupOutcome InterpretGroup(std::string_view group, const TRegisterTarget& target,
                             bool& subtotalPressed)
{
    TGroupOutcome outcome;
    // A group longer than kMaxGroupText is only reported: it is not matched and leaves
    // subtotalPressed as it was.
    if (group.size() > kMaxGroupText) {
        outcome.TooLong = true;
        return outcome;
    }
    const std::size_t comma = group.find(',');
    // Only the text before the first comma is raised and matched; without a comma the whole group
    // is the keyword.
    std::string raised(group.substr(0, comma));
    for (char& c : raised)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    const TWord* word = Match(raised);
    // An unknown keyword returns an outcome with nothing set and leaves the flag untouched.
    if (!word)
        return outcome;
    outcome.Recognised = true;

    std::optional<std::string_view> rest;
    // rest stays nullopt without a comma and becomes an empty view after a trailing one; the
    // fields are split from it either way.
    if (comma != std::string_view::npos)
        rest = group.substr(comma + 1);
    const TArguments args(rest.value_or(std::string_view()));
    // Build sees the flag as the earlier groups left it and this group's own change follows, so
    // SCP2 right after SBT on QUORRALITE uses key J.
    outcome.Commands = Build(word->Keyword, raised, args, rest, target, subtotalPressed);
    if (word->Keyword == TKeyword::RELOADPLU)
        outcome.Action = TGroupAction::ReloadPlu;
    else if (word->Keyword == TKeyword::QUIT)
        outcome.Action = TGroupAction::Quit;

    if (word->Flag == TFlag::Clear)
        subtotalPressed = false;
    else if (word->Flag == TFlag::Set)
        subtotalPressed = true;
    return outcome;
}

void TExecuteOutcome::Add(std::string_view group, const TGroupOutcome& outcome)
{
    // A too-long group is listed by its own text; commands and actions are appended in group
    // order, so the caller gets them in the order the groups came.
    if (outcome.TooLong)
        TooLongGroups.emplace_back(group);
    Commands.insert(Commands.end(), outcome.Commands.begin(), outcome.Commands.end());
    if (outcome.Action != TGroupAction::None)
        Actions.push_back(outcome.Action);
}
