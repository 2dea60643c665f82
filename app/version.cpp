/*
 * Joins the version macros into one line, leaving out an empty commit.
 */
#include "app/version.h"

#include "orl_version.h"

std::string versionLine() {
  std::string line = "orlundfey " ORL_VERSION;
  const std::string commit = ORL_COMMIT;
  if (!commit.empty()) line += " (commit " + commit + ")";
  return line;
}
