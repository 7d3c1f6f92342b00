#pragma once

#include "tarvolo/ProgramState.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The register command strings of one receipt operation, built from its
// arguments. Each builder returns its strings in the order in which the
// register must receive them; nothing here touches a port, so the caller
// decides how they are queued (a group goes whole or not at all, so that a
// quantity prefix never waits for a line that did not fit).
//
// Texts are Windows-1252 bytes. Amounts and quantities are decimal texts
// with "." as decimal point; an empty text reads as 0. An argument that a
// group may leave out is a std::optional.

// What the builders need to know of the register.
struct TRegisterTarget
{
    TEcrModel Model = TEcrModel::KR740_I_II;
    bool FullSizeDescr = false;
};

using TCommandList = std::vector<std::string>;

// Longest description of a sale line; std::nullopt when the model prints
// none (KR315DC).
std::optional<std::size_t> SaleLineLength(const TRegisterTarget& target);
// Longest text line (TXT1, TXT2); std::nullopt when the model has none.
std::optional<std::size_t> TextLineLength(TEcrModel model);
// Longest currency description; std::nullopt when the model has no limit.
std::optional<std::size_t> CurrencyDescriptionLength(TEcrModel model);

// The quantity prefix of a sale line: nothing for a plain quantity of 1
// (or 0), "*SE" alone for a refund of 1.
TCommandList SendQuantity(std::string_view quantity, char key, bool refund);
// "*S", the prefix, the amount in money or quantity form and the key letter.
std::string SendAmountKey(std::string_view amount, char key, std::string_view prefix, bool money);
TCommandList SendSaleLine(const TRegisterTarget& target, std::optional<std::string> description,
                          std::string_view price, int32_t department, std::string_view quantity,
                          bool refund);
TCommandList SendRefundLine(const TRegisterTarget& target, std::string description,
                            std::string_view price, int32_t department, std::string_view quantity);
TCommandList SendDepartmentLine(const TRegisterTarget& target, int32_t department,
                                std::string_view price, std::string_view quantity);
// CASH "K", CARD "N", BMAT "P", ASS "L", TICK "O", CRT "M".
TCommandList SendPaymentLine(const std::optional<std::string_view>& amount, char key);
// RCRT "X", ENTR "V", USC "W"; the type word is one of CASH, ASS, TICK,
// CARD and BMAT, or nothing is sent.
TCommandList SendTypedAmountLine(char command, std::string_view type,
                                 const std::optional<std::string_view>& amount);
// VAL1 to VAL4: number is the keyword's text after "VAL".
TCommandList SendValLine(std::string_view number, std::string_view type,
                         const std::optional<std::string_view>& amount);
TCommandList SendTextLine(const TRegisterTarget& target, std::optional<std::string> text);

TCommandList SendScv(const TRegisterTarget& target, std::string_view amount);
// which is 1 or 2; subtotalPressed tells whether the last group was SBT.
TCommandList SendScp(const TRegisterTarget& target, int which, std::string_view amount,
                     bool subtotalPressed);
TCommandList SendCodf(const TRegisterTarget& target, std::string code);
TCommandList SendNs(std::string_view digits);
TCommandList SendQryRpt(int32_t report);
TCommandList SendQryTot(std::string_view text);
// Programs currency n (1 to 4): its description, then its exchange rate and
// its mode when given. Nothing for another n.
TCommandList SendPgmVal(const TRegisterTarget& target, int32_t n, std::string description,
                        const std::optional<std::string_view>& rate,
                        const std::optional<std::string_view>& mode);

// The commands without arguments.
TCommandList SendSbt();
TCommandList SendDrw();
TCommandList SendReg();
TCommandList SendKlock();
TCommandList SendKulock();
TCommandList SendEod();
TCommandList SendNfis();
TCommandList SendOpenSf();
TCommandList SendSto();
TCommandList SendClear();
