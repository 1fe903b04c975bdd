// Position expressions of the hook options, e.g. "W-w-10" or "(W-w)*(0.5+0.5*sin(N/47*PI))".
// Numbers, + - * / ^, parentheses, unary minus, the functions sin cos tan abs sqrt floor ceil min max,
// and the names W H (picture), w h (what is drawn), N (picture number from 0), t (seconds), PI, E.
#pragma once

#include <string>

namespace vhook {

struct ExprVars {
    double W = 0, H = 0, w = 0, h = 0, N = 0, t = 0;
};

// True when Text is a well-formed expression (all names known).
bool ExprValid(const std::string& Text);
// Its value; 0 for a malformed text.
double ExprEval(const std::string& Text, const ExprVars& Vars);

} // namespace vhook
