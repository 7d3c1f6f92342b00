/*
 * Builds the register command strings for each receipt operation as plain lists, with no I/O.
 * Amounts pass through FormatNumber in money or quantity form, descriptions are cut to the model's
 * length and then normalized, and payment type words map to a key letter. The model-dependent
 * limits all derive from SaleLineLength, so changing one model's width there moves its sale, text
 * and currency lengths together. Several builders answer a missing or out-of-range argument with
 * an empty list.
 */
#include "tarvolo/CommandBuilders.h"

#include "tarvolo/DecimalText.h"
#include "tarvolo/FormatNumber.h"
#include "tarvolo/NormalizeDescription.h"

namespace {

// A nullopt length means the model sets no limit, so the text stays whole; the cut counts bytes,
// which are characters in Windows-1252 text.
void CutTo(std::string& text, const std::optional<std::size_t>& length)
{
    if (length && text.size() > *length)
        text.resize(*length);
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Uppercases ASCII letters only; other bytes, such as accented Windows-1252 letters, pass through
// unchanged.
std::string Raised(std::string_view text)
{
    std::string raised(text);
    for (char& c : raised)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return raised;
}

// The letter of a payment type word; 0 for a word the register does not know.
char TypeLetter(std::string_view type)
{
    // Trimming and raising first lets " card " and "Card" both yield 'N'; any other word, an empty
    // one included, falls to 0.
    const std::string word = Raised(Trimmed(type));
    if (word == "CASH")
        return 'K';
    if (word == "ASS")
        return 'L';
    if (word == "TICK")
        return 'O';
    if (word == "CARD")
        return 'N';
    if (word == "BMAT")
        return 'P';
    return 0;
}

} // namespace

std::optional<std::size_t> SaleLineLength(const TRegisterTarget& target)
{
    // Each base width grows by 3 with FullSizeDescr: KR740_I_II gives 18 or 21, VELUNA and
    // TAMBERLY 15 or 18, QUORRALITE and TAMBERLYEJ 24 or 27.
    const std::size_t extra = target.FullSizeDescr ? 3 : 0;
    switch (target.Model) {
    case TEcrModel::KR740_I_II:
        return 18 + extra;
    case TEcrModel::VELUNA:
    case TEcrModel::TAMBERLY:
        return 15 + extra;
    case TEcrModel::QUORRALITE:
    case TEcrModel::TAMBERLYEJ:
        return 24 + extra;
    case TEcrModel::KR315DC:
        break;
    }
    return std::nullopt;
}

std::optional<std::size_t> TextLineLength(TEcrModel model)
{
    // Text lines always use the full-size width, so KR740_I_II allows 21 here whatever the
    // register's own flag says.
    return SaleLineLength({model, true});
}

std::optional<std::size_t> CurrencyDescriptionLength(TEcrModel model)
{
    // Currency descriptions always use the base width: 15 on VELUNA, and no limit on KR315DC.
    return SaleLineLength({model, false});
}

TCommandList SendQuantity(std::string_view quantity, char key, bool refund)
{
    const std::string q = FormatNumber(quantity, false);
    // Only the formatted text is compared, so anything FormatNumber renders as "1" or "0" needs no
    // prefix; with key 'A', a quantity formatted as "3" gives "*S3A", or "*SE3A" for a refund.
    if (q == "0" || q == "1")
        return refund ? TCommandList{"*SE"} : TCommandList{};
    return {std::string("*S") + (refund ? "E" : "") + q + key};
}

std::string SendAmountKey(std::string_view amount, char key, std::string_view prefix, bool money)
{
    return "*S" + std::string(prefix) + FormatNumber(amount, money) + key;
}

TCommandList SendSaleLine(const TRegisterTarget& target, std::optional<std::string> description,
                          std::string_view price, int32_t department, std::string_view quantity,
                          bool refund)
{
    TCommandList commands = SendQuantity(quantity, 'A', refund);
    const std::optional<std::size_t> length = SaleLineLength(target);
    // This model prints no description, and a line with one does not exist
    // on it: the quantity prefix is all it gets.
    if (description && !length)
        return commands;
    // The price is always in money form: with description d and department 4 the line is "*S", the
    // price, "@C$", d and "$C4B"; without a description it is "*S", the price and "@4B".
    std::string line = "*S" + FormatNumber(price, true) + "@";
    if (description) {
        CutTo(*description, length);
        NormalizeDescription(*description, false);
        line += "C$" + *description + "$C";
    }
    line += std::to_string(department) + "B";
    commands.push_back(std::move(line));
    return commands;
}

TCommandList SendRefundLine(const TRegisterTarget& target, std::string description,
                            std::string_view price, int32_t department, std::string_view quantity)
{
    // A refund always carries a description, so on a model without description lines only its
    // quantity prefix, at least "*SE", is sent.
    return SendSaleLine(target, std::move(description), price, department, quantity, true);
}

TCommandList SendDepartmentLine(const TRegisterTarget& target, int32_t department,
                                std::string_view price, std::string_view quantity)
{
    // With no description the early return never applies, so department lines go out on every
    // model, KR315DC included.
    return SendSaleLine(target, std::nullopt, price, department, quantity, false);
}

TCommandList SendPaymentLine(const std::optional<std::string_view>& amount, char key)
{
    // Without an amount the key alone follows the subtotal prefix, e.g. CASH gives "*SQK"; with
    // one, the money-form amount sits between "*SQ" and the key.
    if (!amount)
        return {std::string("*SQ") + key};
    return {SendAmountKey(*amount, key, "Q", true)};
}

TCommandList SendTypedAmountLine(char command, std::string_view type,
                                 const std::optional<std::string_view>& amount)
{
    if (!amount)
        return {};
    const char letter = TypeLetter(type);
    if (!letter)
        return {};
    const std::string a = FormatNumber(*amount, true);
    // With a as the money-form amount, RCRT ('X') repeats it, as "*SX", a, "M", a and the type
    // letter, while ENTR ('V') and USC ('W') give "*SV" or "*SW", a, the letter and "K".
    std::string line = std::string("*S") + command;
    if (command == 'X')
        line += a + "M";
    line += a + letter;
    if (command != 'X')
        line += "K";
    return {line};
}

TCommandList SendValLine(std::string_view number, std::string_view type,
                         const std::optional<std::string_view>& amount)
{
    if (!amount)
        return {};
    const char letter = TypeLetter(type);
    if (!letter)
        return {};
    return {"*S" + std::string(number) + "T" + FormatNumber(*amount, true) + letter};
}

TCommandList SendTextLine(const TRegisterTarget& target, std::optional<std::string> text)
{
    const std::optional<std::size_t> length = TextLineLength(target.Model);
    if (!length)
        return {};
    // A missing text still sends "*T " with its trailing space, on models that have text lines.
    if (!text)
        return {"*T "};
    CutTo(*text, length);
    NormalizeDescription(*text, true);
    return {"*T " + *text};
}

TCommandList SendScv(const TRegisterTarget& target, std::string_view amount)
{
    return {SendAmountKey(amount, target.Model == TEcrModel::QUORRALITE ? 'I' : 'J', "", true)};
}

TCommandList SendScp(const TRegisterTarget& target, int which, std::string_view amount,
                     bool subtotalPressed)
{
    // Any which other than 1 is handled as 2; on QUORRALITE the first variant sends nothing.
    if (which == 1) {
        if (target.Model == TEcrModel::QUORRALITE)
            return {};
        return {SendAmountKey(amount, 'I', "", true)};
    }
    if (target.Model == TEcrModel::VELUNA) {
        // This model takes the amount as written, without decimals added
        // («5» stays "5"), but it is still money: beyond the cent it is
        // rounded as every other amount («1.999» is "2,00").
        const std::string written = FormatNumber(amount, false);
        const std::size_t comma = written.find(',');
        // Counts the characters after the comma of the written form: with more than two, the
        // amount goes out in money form, otherwise as written.
        const bool pastTheCent = comma != std::string::npos && written.size() - comma - 1 > 2;
        return {SendAmountKey(amount, 'H', "", pastTheCent)};
    }
    if (target.Model == TEcrModel::QUORRALITE && subtotalPressed)
        return {SendAmountKey(amount, 'J', "", true)};
    return {SendAmountKey(amount, 'H', "", true)};
}

TCommandList SendCodf(const TRegisterTarget& target, std::string code)
{
    if (target.Model == TEcrModel::KR315DC)
        return {};
    NormalizeDescription(code, false);
    return {"*So$" + code + "$Q"};
}

TCommandList SendNs(std::string_view digits)
{
    // Leading blanks are skipped and only the run of digits that follows is kept: " 12a3" gives
    // "*S12D", while "a12" or an empty text sends nothing.
    while (!digits.empty() && IsBlank(digits.front()))
        digits.remove_prefix(1);
    std::size_t end = 0;
    while (end < digits.size() && IsDigit(digits[end]))
        ++end;
    if (end == 0)
        return {};
    return {"*S" + std::string(digits.substr(0, end)) + "D"};
}

TCommandList SendQryRpt(int32_t report)
{
    // Only reports 1 to 8; report 3 yields six commands, with "*X3" fourth, between "*SD" and
    // "*SZ".
    if (report < 1 || report > 8)
        return {};
    return {"*LI", "*Si", "*SD", "*X" + std::to_string(report), "*SZ", "*U"};
}

TCommandList SendQryTot(std::string_view text)
{
    // The length test counts the untrimmed text, then up to four trimmed characters are raised:
    // "tot1x" gives "*NTOT1".
    if (text.size() < 4)
        return {};
    return {"*N" + Raised(Trimmed(text).substr(0, 4))};
}

TCommandList SendPgmVal(const TRegisterTarget& target, int32_t n, std::string description,
                        const std::optional<std::string_view>& rate,
                        const std::optional<std::string_view>& mode)
{
    // Only slots 1 to 4; the description command addresses slot n + 12, so n = 2 gives
    // "*Sl39Q14Q$", the description and "$QKi".
    if (n < 1 || n > 4)
        return {};
    CutTo(description, CurrencyDescriptionLength(target.Model));
    NormalizeDescription(description, false);
    TCommandList commands{"*Sl39Q" + std::to_string(n + 12) + "Q$" + description + "$QKi"};
    if (!rate)
        return commands;
    // The register's decimal form: the integer part, and the digits right
    // after the first point when they are not all zeros.
    std::string value = std::to_string(ReadNumber(*rate));
    const std::size_t point = rate->find('.');
    if (point != std::string_view::npos) {
        std::size_t end = point + 1;
        while (end < rate->size() && IsDigit((*rate)[end]))
            ++end;
        const std::string_view fraction = rate->substr(point + 1, end - point - 1);
        // E.g. rate "1.2500" becomes "1,2500" with its zeros kept, while "3.00" becomes "3";
        // anything after the first non-digit past the point is ignored.
        if (!ReadDecimalText(fraction).IsZero())
            value += "," + std::string(fraction);
    }
    commands.push_back("*Sl94Q" + std::to_string(n) + "Q" + value + "QKi");
    if (!mode)
        return commands;
    const int32_t m = ReadNumber(*mode);
    // Only modes 0 and 2 are programmed; any other value leaves just the description and rate
    // commands.
    if (m == 0 || m == 2)
        commands.push_back("*Sl95Q" + std::to_string(n) + "Q" + std::to_string(m) + "QKi");
    return commands;
}

TCommandList SendSbt()
{
    return {"*SQ"};
}

TCommandList SendDrw()
{
    return {"*SK"};
}

TCommandList SendReg()
{
    return {"*SZZi"};
}

TCommandList SendKlock()
{
    return {"*LI"};
}

TCommandList SendKulock()
{
    return {"*U"};
}

TCommandList SendEod()
{
    return {"*SjA", "*SkK", "*Si"};
}

TCommandList SendNfis()
{
    return {"*Sm"};
}

TCommandList SendOpenSf()
{
    return {"*Sn"};
}

TCommandList SendSto()
{
    return {"*SG"};
}

TCommandList SendClear()
{
    return {"*SZZ"};
}
