#include <CLI/CLI.hpp>

#include "app/commands.h"

int main(int argc, char** argv) {
  CLI::App app{
      "orlundfey: plays its one built-in song.\n"
      "Without a subcommand it opens the player window (Play/Stop, Render Wave)."};
  app.require_subcommand(0, 1);
  addEventsCommand(app);
  addRenderCommand(app);
  addInfoCommand(app);
  addPlayCommand(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  if (app.get_subcommands().empty()) return runPlayerWindow();
  return 0;
}
