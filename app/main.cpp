#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/commands.h"
#include "app/usage_message.h"
#include "app/version.h"
#include "tools/songlib/song_names.h"

using namespace orl;

namespace {

// The usage error for a first word that names no command: the nearest command when
// one is close, else the list.
std::string unknownCommand(const CLI::App& app, const std::string& word) {
  std::string best;
  size_t bestDistance = 3;  // more edits than this is not a typing slip
  std::string all;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    const std::string& name = sub->get_name();
    all += (all.empty() ? "" : ", ") + name;
    const size_t d = editDistance(word, name);
    if (d < bestDistance || (name.rfind(word, 0) == 0 && word.size() >= 2 && best.empty())) {
      best = name;
      bestDistance = std::min(d, bestDistance);
    }
  }
  if (access(word.c_str(), F_OK) == 0)
    return "unknown command '" + word + "'; to play that file: orlundfey play '" + word + "'";
  if (!best.empty()) return "unknown command '" + word + "'; did you mean '" + best + "'?";
  return "unknown command '" + word + "'; the commands are " + all;
}

// The usage error for a long option the command does not have but nearly has, or ""
// (then the parser reports what it finds).
std::string unknownOption(const CLI::App& command, int first, int argc, char** argv) {
  const std::string who = command.get_parent() ? command.get_name() + ": " : "";
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg.rfind("--", 0) != 0 || arg.size() < 3) continue;
    const std::string name = arg.substr(2, arg.find('=') == std::string::npos ? std::string::npos : arg.find('=') - 2);
    std::string best;
    size_t bestDistance = 3;
    bool known = false;
    for (const CLI::Option* option : command.get_options()) {
      for (const std::string& long_name : option->get_lnames()) {
        known = known || long_name == name;
        const size_t d = editDistance(name, long_name);
        if (d < bestDistance) {
          best = long_name;
          bestDistance = d;
        }
      }
    }
    if (!known && !best.empty())
      return who + "unknown option '--" + name + "'; did you mean '--" + best + "'?";
  }
  return "";
}

// What --help, info and events printed must have reached its reader: a full disk or
// a closed pipe is a failure, not a success.
int finish(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int error = errno;
    std::fprintf(stderr, "orlundfey: cannot write standard output: %s\n", std::strerror(error));
    return status == 0 ? kExitOutputFailed : status;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Named here, so the usage line shows the program's name and not the path it was run by.
  CLI::App app{
      "orlundfey: plays its one built-in song, or a song you give it.\n"
      "Without a command it opens the player window (Play/Stop, Render Wave).",
      "orlundfey"};
  app.require_subcommand(0, 1);
  // Options are written --like-this everywhere; a path such as /tmp/song.bin (Wine, MSYS)
  // is a path, not a Windows-style /option. Commands inherit this when added.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", versionLine(), "Print the version and the commit it was built from");
  addRenderCommand(app);
  addPlayCommand(app);
  addInfoCommand(app);
  addEventsCommand(app);
  auto isCommand = [&](const std::string& word) {
    return !app.get_subcommands([&](const CLI::App* sub) { return sub->check_name(word); }).empty();
  };
  if (argc > 1 && argv[1][0] != '-' && !isCommand(argv[1])) {
    std::fprintf(stderr, "orlundfey: %s\n", unknownCommand(app, argv[1]).c_str());
    return kExitUsage;
  }
  if (argc > 1) {
    const bool command = argv[1][0] != '-';
    const std::string nearly =
        command ? unknownOption(*app.get_subcommand(argv[1]), 2, argc, argv) : unknownOption(app, 1, argc, argv);
    if (!nearly.empty()) {
      std::fprintf(stderr, "orlundfey: %s\n", nearly.c_str());
      return kExitUsage;
    }
  }
  const std::string who = argc > 1 && isCommand(argv[1]) ? std::string(argv[1]) + ": " : "";
  app.failure_message([who](const CLI::App*, const CLI::Error& e) { return "orlundfey: " + who + usageMessage(e) + "\n"; });
  try {
    app.parse(argc, argv);
  } catch (const CLI::RuntimeError& e) {
    return finish(e.get_exit_code());  // a command failed and has said why
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return finish(app.exit(e));  // --help, --version
    app.exit(e);
    return kExitUsage;
  }
  if (app.get_subcommands().empty()) return runPlayerWindow();
  return finish(0);
}
