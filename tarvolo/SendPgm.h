#pragma once

#include "tarvolo/ProgramState.h"

#include <string>
#include <vector>

// Turns the lines of a register configuration (".pgm": KEY=VALUE lines with
// "#" comments) into the register's programming commands for one model, in
// the order they must reach it. The list always begins with the keyboard
// lock and the programming mode and ends with their release, so a register
// that receives the whole list is never left locked. Lines that mean nothing
// to the register are passed over without a word; a command that would not
// fit in one frame ends its line there.
std::vector<std::string> BuildPgmCommands(const std::vector<std::string>& lines, TEcrModel model);

// The commands of one configuration line, without the framing ones.
std::vector<std::string> PgmLineCommands(const std::string& line, TEcrModel model);
