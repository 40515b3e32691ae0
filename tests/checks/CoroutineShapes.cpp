#include "CoroutineShapes.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace CoroutineShapes {

namespace {

bool isIdentifierChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The source with comments and literals turned into spaces; line breaks stay,
// so lines keep their numbers.
std::string codeOnly(std::string_view source)
{
    std::string code(source);
    const size_t n = code.size();
    const auto blankOut = [&code](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            if (code[i] != '\n')
                code[i] = ' ';
        }
    };
    size_t i = 0;
    while (i < n) {
        const char c = code[i];
        if (c == '/' && i + 1 < n && code[i + 1] == '/') {
            size_t end = i;
            // A backslash at the end of the line continues the comment.
            while (end < n && (code[end] != '\n' || code[end - 1] == '\\'))
                ++end;
            blankOut(i, end);
            i = end;
        } else if (c == '/' && i + 1 < n && code[i + 1] == '*') {
            const size_t close = code.find("*/", i + 2);
            const size_t end = close == std::string::npos ? n : close + 2;
            blankOut(i, end);
            i = end;
        } else if (c == '"' && i > 0 && code[i - 1] == 'R' && (i < 2 || !isIdentifierChar(code[i - 2]) || code[i - 2] == '8'
                                                                 || code[i - 2] == 'u' || code[i - 2] == 'U' || code[i - 2] == 'L')) {
            // A raw string: R"delimiter( ... )delimiter"
            const size_t open = code.find('(', i);
            if (open == std::string::npos) {
                blankOut(i, n);
                break;
            }
            const std::string closing = ")" + code.substr(i + 1, open - i - 1) + "\"";
            const size_t close = code.find(closing, open);
            const size_t end = close == std::string::npos ? n : close + closing.size();
            blankOut(i, end);
            i = end;
        } else if (c == '"' || (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(code[i - 1]))
                                               && [&] {
                                                      // A digit separator: the run before it is a number.
                                                      size_t start = i;
                                                      while (start > 0 && isIdentifierChar(code[start - 1]))
                                                          --start;
                                                      return std::isdigit(static_cast<unsigned char>(code[start])) != 0;
                                                  }()))) {
            size_t end = i + 1;
            while (end < n && code[end] != c && code[end] != '\n') {
                if (code[end] == '\\')
                    ++end;
                ++end;
            }
            end = std::min(n, end + 1);
            blankOut(i, end);
            i = end;
        } else {
            ++i;
        }
    }
    return code;
}

struct Token
{
    std::string text;
    int line;
};

std::vector<Token> tokens(const std::string &code)
{
    static const char *const multi[] = {"<<=", ">>=", "->*", "...", "::", "->", "&&", "||", "==", "!=", "<=", ">=", "+=",
                                        "-=",  "*=",  "/=",  "%=",  "&=", "|=", "^=", "<<", ">>", "++", "--", ".*"};
    std::vector<Token> list;
    int line = 1;
    size_t i = 0;
    while (i < code.size()) {
        const char c = code[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (isIdentifierChar(c)) {
            size_t end = i;
            while (end < code.size() && (isIdentifierChar(code[end]) || (std::isdigit(static_cast<unsigned char>(c)) && code[end] == '.')))
                ++end;
            list.push_back({code.substr(i, end - i), line});
            i = end;
        } else {
            size_t length = 1;
            for (const char *op : multi) {
                const std::string_view candidate(op);
                if (code.compare(i, candidate.size(), candidate) == 0) {
                    length = candidate.size();
                    break;
                }
            }
            list.push_back({code.substr(i, length), line});
            i += length;
        }
    }
    return list;
}

bool isOpener(const std::string &t)
{
    return t == "(" || t == "[" || t == "{";
}

bool isCloser(const std::string &t)
{
    return t == ")" || t == "]" || t == "}";
}

// For each bracket, the index of its partner; -1 for other tokens and for
// brackets without one.
std::vector<long> partners(const std::vector<Token> &list)
{
    std::vector<long> partner(list.size(), -1);
    std::vector<size_t> open;
    for (size_t i = 0; i < list.size(); ++i) {
        if (isOpener(list[i].text)) {
            open.push_back(i);
        } else if (isCloser(list[i].text) && !open.empty()) {
            partner[i] = long(open.back());
            partner[open.back()] = long(i);
            open.pop_back();
        }
    }
    return partner;
}

bool isAssignment(const std::string &t)
{
    return t == "=" || t == "+=" || t == "-=" || t == "*=" || t == "/=" || t == "%=" || t == "&=" || t == "|=" || t == "^="
           || t == "<<=" || t == ">>=";
}

class Scanner
{
public:
    explicit Scanner(std::string_view source) : _list(tokens(codeOnly(source))), _partner(partners(_list)) {}

    std::vector<Finding> run()
    {
        for (size_t i = 0; i < _list.size(); ++i) {
            const std::string &t = _list[i].text;
            if (t == "if" || t == "while")
                checkCondition(i);
            else if (t == "?")
                checkConditional(i);
        }
        return std::move(_findings);
    }

private:
    // Reports the awaits in [from, to), passing over brace groups (lambda
    // bodies, whose awaits are their own).
    void report(size_t from, size_t to, const char *shape)
    {
        for (size_t i = from; i < to; ++i) {
            if (_list[i].text == "{" && _partner[i] > long(i)) {
                i = size_t(_partner[i]);
                continue;
            }
            if (_list[i].text == "co_await" && _reported.insert(i).second)
                _findings.push_back({_list[i].line, shape});
        }
    }

    void checkCondition(size_t keyword)
    {
        size_t open = keyword + 1;
        if (open < _list.size() && _list[open].text == "constexpr")
            ++open;
        if (open >= _list.size() || _list[open].text != "(" || _partner[open] < 0)
            return;
        report(open + 1, size_t(_partner[open]), _list[keyword].text == "if" ? "the condition of an if" : "the condition of a while");
    }

    void checkConditional(size_t question)
    {
        // Backwards to the start of the condition.
        size_t start = question;
        while (start > 0) {
            const size_t j = start - 1;
            const std::string &t = _list[j].text;
            if ((t == ")" || t == "]") && _partner[j] >= 0) {
                start = size_t(_partner[j]);
                continue;
            }
            if (t == ";" || t == "{" || t == "}" || t == "(" || t == "[" || t == ")" || t == "]" || t == "," || t == ":"
                || t == "?" || t == "return" || t == "co_return" || t == "co_yield" || isAssignment(t))
                break;
            start = j;
        }
        // Forwards over both branches; nested conditionals pair their own colons.
        size_t end = question + 1;
        int nested = 0;
        bool inElse = false;
        while (end < _list.size()) {
            const std::string &t = _list[end].text;
            if ((t == "(" || t == "[") && _partner[end] > long(end)) {
                end = size_t(_partner[end]) + 1;
                continue;
            }
            if (t == ";" || t == "," || t == "{" || isCloser(t))
                break;
            if (t == "?") {
                ++nested;
            } else if (t == ":") {
                if (nested > 0)
                    --nested;
                else if (inElse)
                    break; // the colon of an enclosing conditional
                else
                    inElse = true;
            }
            ++end;
        }
        report(start, end, "a conditional expression");
    }

    std::vector<Token> _list;
    std::vector<long> _partner;
    std::set<size_t> _reported;
    std::vector<Finding> _findings;
};

} // namespace

std::vector<Finding> find(std::string_view source)
{
    std::vector<Finding> findings = Scanner(source).run();
    std::stable_sort(findings.begin(), findings.end(), [](const Finding &a, const Finding &b) { return a.line < b.line; });
    return findings;
}

} // namespace CoroutineShapes
