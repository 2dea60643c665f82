#include "app/commands.h"

// Not yet built.
void addPlayCommand(CLI::App& app) {
  app.add_subcommand("play", "(not yet available)")->callback([] { throw CLI::RuntimeError("not yet available", 2); });
}
