// The program's version line: "orlundfey 0.1" from the project, plus the commit it was
// built from when built from a git checkout ("orlundfey 0.1 (commit 0123456789ab)").
#pragma once

#include <string>

std::string versionLine();
