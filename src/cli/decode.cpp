#include "cli/commands.h"
#include <cstdio>
// Placeholder until the decode command lands.
int run_decode(int, char**) { std::fputs("quaver decode: not built yet\n", stderr); return 1; }
