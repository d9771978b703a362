// Trace hook of the GUI: the imaging layer and the controllers call it at the steps of their
// work. It prints nothing; it is the one place to attach a tracer while debugging.
#pragma once

extern "C" void dbgprintf(const char *fmt, ...);
