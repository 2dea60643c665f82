// The width of the terminal behind the standard error stream, in columns, so a line
// redrawn in place (the render's progress) never wraps: a wrapped line cannot be
// returned to with a carriage return and scrolls instead. 0 when there is no terminal
// or it does not say; callers then assume 80.
#pragma once

int terminalColumns();
