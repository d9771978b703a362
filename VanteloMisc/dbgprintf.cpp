/*
 * An empty body: the arguments are evaluated by the caller, then ignored.
 */
#include "dbgprintf.h"

extern "C" void dbgprintf(const char *, ...) {}
