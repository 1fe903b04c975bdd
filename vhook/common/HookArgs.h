// Option arguments of a hook ("-x 10 -y H-h") and the few helpers every module shares.
#pragma once

#include "vhook/common/HookCanvas.h"

#include <cstdint>
#include <map>
#include <string>

namespace vhook {

// Reads "-name value" pairs from argv[1..argc-1]. False (with a line on stderr naming the module)
// for a name not in Known, a name without value or a name given twice.
bool ParseArgs(const char* Module, int argc, char* argv[], const std::map<std::string, bool>& Known,
               std::map<std::string, std::string>& Out);

// "RRGGBB" (hex) -> colour. False when malformed.
bool ParseHexColor(const std::string& Text, Rgb& Out);

// A whole number in 0..Max. False when malformed or out of range.
bool ParseInt(const std::string& Text, int Min, int Max, int& Out);

// Where x, y expressions put what is drawn, rounded to the nearest pixel.
int RoundPos(double V);

// A font file for a family or file name ("Tahoma", "Tahoma.ttf", "/x/y.ttf"), looked for as given,
// in the current directory and under the system's font folders; families we lack fall back to DejaVu
// Sans (its bold face when Bold). Empty when no font is found at all.
std::string FindFontFile(const std::string& Name, bool Bold);

} // namespace vhook
