#pragma once

#include <string>
#include <vector>

#include "../foundations/types.h"

Index calcNumLines(std::string fileName);
Index calcNumWordsInFirstLine(std::string fileName);
void tokenize(const std::string& text, std::vector<std::string>& words,
              const std::string& delimiters);
void messageOnOff(int value);
