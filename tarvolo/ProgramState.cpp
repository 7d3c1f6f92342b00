/*
 * Defines the one program-wide TProgramState instance that the header declares extern.
 */
#include "tarvolo/ProgramState.h"

TProgramState ProgramState;
