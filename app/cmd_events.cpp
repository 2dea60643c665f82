#include "app/commands.h"

// Not yet built.
void addEventsCommand(CLI::App& app) {
  app.add_subcommand("events", "(not yet available)")->callback([] { throw CLI::RuntimeError("not yet available", 2); });
}
