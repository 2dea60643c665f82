/*
 * Defines command line options shared between commands, converting what the user types into the
 * units the player works in. The parsers write through references, so the caller's variables must
 * outlive the parsing.
 */
#include "app/options.h"

#include <cmath>

#include "app/commands.h"
#include "app/position.h"

namespace {

constexpr double kMaxTailSeconds = 600.0;

}  // namespace

CLI::Option* addSeedOption(CLI::App* command, uint32_t& seed) {
  return command
      ->add_option("--seed", seed,
                   "Fix the clock that seeds sample-and-hold LFOs to S (0 to 4294967295), so that the sound repeats "
                   "exactly (by default it runs free and every run differs slightly)")
      ->type_name("S");
}

CLI::Option* addPositionOption(CLI::App* command, const std::string& name, int32_t& ms, const std::string& help) {
  return command
      ->add_option_function<std::string>(
          name,
          [&ms, name](const std::string& text) {
            std::string error;
            // Rethrown as a validation error, so that the parser reports the text together with
            // the option's name.
            if (!parsePosition(text, ms, error)) throw CLI::ValidationError(name, error);
          },
          help + ": milliseconds (90000), seconds (90s) or minutes:seconds (1:30, 1:30.5)")
      ->type_name("TIME");
}

CLI::Option* addTailOption(CLI::App* command, uint32_t& frames, const std::string& help) {
  return command
      ->add_option_function<double>(
          "--tail",
          [&frames](const double& seconds) {
            // Written as a negated range so that NaN, which fails both comparisons, is rejected
            // too.
            if (!(seconds >= 0.0 && seconds <= kMaxTailSeconds))
              throw CLI::ValidationError("--tail", "give 0 to 600 seconds");
            // 1.5 seconds become 66150 frames.
            frames = static_cast<uint32_t>(std::lround(seconds * 44100.0));
          },
          help)
      ->type_name("SECONDS");
}
