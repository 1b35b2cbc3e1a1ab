// The one name for a string of the program's own text.
#pragma once

#include <string>

using Text = std::string;
