/*
 * Evaluates position expressions by recursive descent, computing the value while reading the text.
 * Sum calls Product, which calls Power, Unary and Primary in turn, so tighter operators sit
 * deeper; parentheses and function arguments start again at Sum. All levels share the read
 * position P and the flag Ok, which is cleared on an error and not set again. ExprValid lets a
 * hook reject bad text at setup, and ExprEval parses the text anew on each call.
 */
#include "vhook/common/HookExpr.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace vhook {

namespace {

class Parser {
public:
    // Holds references only, so the text and the variables must outlive the parser.
    Parser(const std::string& Text, const ExprVars& Vars) : S(Text), V(Vars) {}

    bool Run(double& Out) {
        Out = Sum();
        Skip();
        // The whole text must be used up: "2W" stops after the 2 and fails, as there is no implied
        // multiplication.
        return Ok && P == S.size();
    }

private:
    const std::string& S;
    const ExprVars& V;
    size_t P = 0;
    bool Ok = true;
    int Depth = 0;

    void Skip() {
        while (P < S.size() && std::isspace(static_cast<unsigned char>(S[P])))
            ++P;
    }
    bool Eat(char C) {
        Skip();
        if (P < S.size() && S[P] == C) {
            ++P;
            return true;
        }
        return false;
    }
    // Returns a dummy 0 so that callers can go on unwinding; the result counts only if Ok is still
    // true in Run.
    double Fail() {
        Ok = false;
        return 0;
    }
    // The loop makes equal operators group from the left: 10-4-3 is 3, not 9.
    double Sum() {
        double L = Product();
        for (;;) {
            if (Eat('+'))
                L += Product();
            else if (Eat('-'))
                L -= Product();
            else
                return L;
        }
    }
    double Product() {
        double L = Power();
        for (;;) {
            if (Eat('*'))
                L *= Power();
            else if (Eat('/'))
                L /= Power();
            else
                return L;
        }
    }
    double Power() {
        double B = Unary();
        // The exponent recurses, so powers group from the right: 2^3^2 is 2^9 = 512. The base is
        // already a signed Unary, so -2^2 is (-2)^2 = 4.
        if (Eat('^'))
            return std::pow(B, Power());
        return B;
    }
    double Unary() {
        if (++Depth > 200) // nesting bound: a hostile text cannot exhaust the stack
            return Fail();
        double R;
        if (Eat('-'))
            R = -Unary();
        else if (Eat('+'))
            R = Unary();
        else
            R = Primary();
        // Undone on return, so Depth counts the Unary calls open at once: "((1))" reaches 3, while
        // 1+1+1 stays at 1.
        --Depth;
        return R;
    }
    double Primary() {
        Skip();
        if (P >= S.size())
            return Fail();
        if (Eat('(')) {
            double R = Sum();
            return Eat(')') ? R : Fail();
        }
        const char C = S[P];
        if (std::isdigit(static_cast<unsigned char>(C)) || C == '.') {
            const char* Begin = S.c_str() + P;
            char* End = nullptr;
            // strtod also takes exponents, so "2e3" is 2000. A lone "." consumes nothing and fails
            // below.
            double R = std::strtod(Begin, &End);
            if (End == Begin)
                return Fail();
            P += static_cast<size_t>(End - Begin);
            return R;
        }
        if (!std::isalpha(static_cast<unsigned char>(C)))
            return Fail();
        size_t Start = P;
        while (P < S.size() && std::isalnum(static_cast<unsigned char>(S[P])))
            ++P;
        const std::string Name = S.substr(Start, P - Start);
        // A name followed by "(" is looked up among the functions only, otherwise among the
        // variables and constants. Case matters: W and w differ.
        if (Eat('('))
            return Call(Name);
        if (Name == "W")
            return V.W;
        if (Name == "H")
            return V.H;
        if (Name == "w")
            return V.w;
        if (Name == "h")
            return V.h;
        if (Name == "N")
            return V.N;
        if (Name == "t")
            return V.t;
        if (Name == "PI")
            return M_PI;
        if (Name == "E")
            return M_E;
        return Fail();
    }
    // Starts after the opening parenthesis has been read. An unknown name fails only after its
    // argument is parsed.
    double Call(const std::string& Name) {
        double A = Sum();
        if (Name == "min" || Name == "max") {
            if (!Eat(','))
                return Fail();
            double B = Sum();
            if (!Eat(')'))
                return Fail();
            return Name == "min" ? std::fmin(A, B) : std::fmax(A, B);
        }
        if (!Eat(')'))
            return Fail();
        if (Name == "sin")
            return std::sin(A);
        if (Name == "cos")
            return std::cos(A);
        if (Name == "tan")
            return std::tan(A);
        if (Name == "abs")
            return std::fabs(A);
        if (Name == "sqrt")
            return std::sqrt(A);
        if (Name == "floor")
            return std::floor(A);
        if (Name == "ceil")
            return std::ceil(A);
        return Fail();
    }
};

} // namespace

// Evaluates with all variables at 0 and ignores the value, so "10/w" is valid although it divides
// by zero here.
bool ExprValid(const std::string& Text) {
    ExprVars Vars;
    double R;
    return Parser(Text, Vars).Run(R);
}

double ExprEval(const std::string& Text, const ExprVars& Vars) {
    double R;
    // Division by zero or sqrt(-1) gives a non-finite value, which becomes position 0.
    if (!Parser(Text, Vars).Run(R) || !std::isfinite(R))
        return 0;
    return R;
}

} // namespace vhook
