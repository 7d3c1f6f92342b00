#pragma once

#include "tarvolo/CommandBuilders.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The bracketed command text that applications send over DDE, e.g.
// «[PLU,PANE,1.50,1,2][CASH]»: how one execute splits into groups, and what
// each group asks of the register.

// The longest group text that is interpreted; a longer one is refused whole
// rather than cut, since a cut could leave a sale line with the fields of
// another.
inline constexpr std::size_t kMaxGroupText = 499;

// The group texts of one execute, in order: each after its "[" and the white
// space behind it, up to its "]" (the last one may lack it). Text outside
// the brackets is ignored, empty groups are skipped, and "]]" ends the text.
// The views point into text.
std::vector<std::string_view> SplitGroups(std::string_view text);

// What the interpreter does besides queuing commands.
enum class TGroupAction
{
    None,
    // Reload the article table, as the reload button does but without its box.
    ReloadPlu,
    // End the program the orderly way, once the execute has been handled.
    Quit
};

struct TGroupOutcome
{
    // To be queued together, in this order.
    TCommandList Commands;
    TGroupAction Action = TGroupAction::None;
    // The group's keyword was one the register knows.
    bool Recognised = false;
    // The group was longer than kMaxGroupText and was not interpreted.
    bool TooLong = false;
};

// The groups of one execute, interpreted in order: their commands go to the
// register together or not at all, so that a receipt is never printed in
// part; what the interpreter does besides follows once they are queued.
struct TExecuteOutcome
{
    TCommandList Commands;
    std::vector<TGroupAction> Actions;
    // Groups longer than kMaxGroupText: with one, nothing is queued.
    std::vector<std::string> TooLongGroups;

    void Add(std::string_view group, const TGroupOutcome& outcome);
};

// Interprets one group text. subtotalPressed says whether the last group was
// SBT; it is updated as the group's keyword requires.
TGroupOutcome InterpretGroup(std::string_view group, const TRegisterTarget& target,
                             bool& subtotalPressed);
