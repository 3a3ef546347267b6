#pragma once

#include <string>

// Stand-in for R's console: everything the loggers print is recorded here.
std::string& consoleText();
void clearConsole();
