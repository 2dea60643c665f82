#include "app/commands.h"

// Not yet built.
void addRenderCommand(CLI::App& app) {
  app.add_subcommand("render", "(not yet available)")->callback([] { throw CLI::RuntimeError("not yet available", 2); });
}
