#include "cli/commands.h"
#include <cstdio>
// Placeholder until the info command lands.
int run_info(int, char**) { std::fputs("quaver info: not built yet\n", stderr); return 1; }
