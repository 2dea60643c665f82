#include "app/commands.h"

// Not yet built.
void addInfoCommand(CLI::App& app) {
  app.add_subcommand("info", "(not yet available)")->callback([] { throw CLI::RuntimeError("not yet available", 2); });
}
