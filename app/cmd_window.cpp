#include <cstdio>

#include "app/commands.h"

// Not yet built.
int runPlayerWindow() {
  std::fprintf(stderr, "orlundfey: the player window is not built yet; try 'orlundfey render'.\n");
  return 1;
}
