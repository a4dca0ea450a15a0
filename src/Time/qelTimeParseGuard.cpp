// A dry run of the date library's stream parser over a format and a text.
//
// The parser (built for the C locale only) has paths with undefined
// behaviour: a seconds field that does not parse leaves its variable
// uninitialised and still converts it, "%z" negates its not-a-value marker
// after a sign without digits, and a field width in the format is read
// without a bound. The dry run walks the format as the parser does and reads
// the text with the parser's own rules (no blanks skipped, a sign outside the
// width), so a text the parser would read in full passes, and a width the
// field cannot hold, a failing field, or a construct the run does not follow
// stops it: the parse then answers nothing without calling the parser.
#include <date/date.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "Common/qelScan.h"
#include "Time/qelTimeDetail.h"

static_assert(ONLY_C_LOCALE, "the dry run follows the C-locale parser of the date library");

namespace QEL::Detail {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// White space of the C locale (the parser's isspace and std::ws).
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsZoneNameChar(char c) {
    const bool alnum = IsDigit(c) || (Upper(c) >= 'A' && Upper(c) <= 'Z');
    return alnum || c == '_' || c == '/' || c == '-' || c == '+';
}

// The text as the parser's readers consume it. It also follows the stream's
// end-of-file flag, which a reader sets when it looks past the last
// character: two of the parser's paths depend on it.
class Input {
public:
    explicit Input(std::string_view text) : m_rest(text) {}

    bool AtEnd() const { return m_rest.empty(); }
    bool SawEnd() const { return m_sawEnd; }

    bool Char(char c) {
        if (!Peek() || m_rest.front() != c) return false;
        m_rest.remove_prefix(1);
        return true;
    }

    // One blank, when there is one.
    bool Space() {
        if (!Peek() || !IsSpace(m_rest.front())) return false;
        m_rest.remove_prefix(1);
        return true;
    }

    void SkipSpace() {
        while (Peek() && IsSpace(m_rest.front())) m_rest.remove_prefix(1);
    }

    // min to max digits.
    bool Unsigned(std::size_t min, std::size_t max) {
        std::size_t n = 0;
        while (n < max && Peek(n) && IsDigit(m_rest[n])) ++n;
        m_rest.remove_prefix(n);
        return n >= min;
    }

    // An optional sign, then min (at least 1) to max digits.
    bool Signed(std::size_t min, std::size_t max) {
        if (!Peek()) return false;
        if (m_rest.front() == '+' || m_rest.front() == '-')
            m_rest.remove_prefix(1);
        else if (!IsDigit(m_rest.front()))
            return false;
        return Unsigned(std::max<std::size_t>(min, 1), max);
    }

    // Digits with at most one '.', 1 to max characters.
    bool Decimal(std::size_t max) {
        std::size_t n = 0;
        bool point = false;
        for (; n < max && Peek(n); ++n) {
            if (m_rest[n] == '.' && !point)
                point = true;
            else if (!IsDigit(m_rest[n]))
                break;
        }
        m_rest.remove_prefix(n);
        return n >= 1;
    }

    // One of the words, case-insensitive, the longest match that the text
    // settles character by character.
    bool Keyword(const std::string* first, const std::string* last) {
        enum : unsigned char { No, Might, Does };
        std::basic_string<unsigned char> state(static_cast<std::size_t>(last - first), Might);
        std::size_t might = state.size(), does = 0, i = 0;
        while (might > 0 && Peek(i)) {
            const char c = Upper(m_rest[i]);
            bool consumed = false;
            for (std::size_t k = 0; k < state.size(); ++k) {
                if (state[k] != Might) continue;
                if (c == Upper(first[k][i])) {
                    consumed = true;
                    if (first[k].size() == i + 1) {
                        state[k] = Does;
                        --might;
                        ++does;
                    }
                } else {
                    state[k] = No;
                    --might;
                }
            }
            if (!consumed) break;
            ++i;
            if (might + does > 1)
                for (std::size_t k = 0; k < state.size(); ++k)
                    if (state[k] == Does && first[k].size() != i) {
                        state[k] = No;
                        --does;
                    }
        }
        m_rest.remove_prefix(i);
        return does > 0;
    }

    bool ZoneName() {
        std::size_t n = 0;
        while (Peek(n) && IsZoneNameChar(m_rest[n])) ++n;
        m_rest.remove_prefix(n);
        return n > 0;
    }

    // "+hh[mm]"; modified: "+h[h][:mm]".
    bool Offset(bool modified) {
        if (!Signed(modified ? 1 : 2, 2)) return false;
        if (m_sawEnd || !Peek()) return true;
        if (!modified) return !IsDigit(m_rest.front()) || Unsigned(2, 2);
        return !Char(':') || Unsigned(2, 2);
    }

    // "hh:mm:ss" of "%T", "%X" and "%r".
    bool Clock() { return Unsigned(1, 2) && Char(':') && Unsigned(1, 2) && Char(':') && Decimal(2); }

    // "mm/dd/yy" of "%D" and "%x".
    bool SlashDate() { return Unsigned(1, 2) && Char('/') && Unsigned(1, 2) && Char('/') && Signed(1, 2); }

private:
    // Whether character i is there; looking past the end sets the flag.
    bool Peek(std::size_t i = 0) {
        if (i < m_rest.size()) return true;
        m_sawEnd = true;
        return false;
    }

    std::string_view m_rest;
    bool m_sawEnd = false;
};

bool Weekday(Input& in) { return in.Keyword(date::detail::weekday_names().first, date::detail::weekday_names().second); }
bool MonthName(Input& in) { return in.Keyword(date::detail::month_names().first, date::detail::month_names().second); }
bool AmPm(Input& in) { return in.Keyword(date::detail::ampm_names().first, date::detail::ampm_names().second); }

// A field that takes a width: its reader, its default width and the widest
// it holds.
struct NumericField {
    char conversion;
    char refusedModifier;  // the modifier that turns it into a literal; 0: any modifier does, '*': none
    bool isSigned;
    std::size_t defaultWidth;
    std::size_t maxWidth;
};

constexpr NumericField kNumericFields[] = {
    {'u', 'E', false, 1, 1}, {'w', 'E', false, 1, 1}, {'C', '*', true, 2, 2},  {'d', 'E', true, 2, 2},
    {'e', 'E', true, 2, 2},  {'H', 'E', false, 2, 2}, {'I', 0, true, 2, 2},    {'j', 0, false, 3, 3},
    {'M', 'E', false, 2, 2}, {'m', 'E', true, 2, 2},  {'Y', 'O', true, 4, 5},  {'y', '*', false, 2, 2},
    {'g', 0, false, 2, 2},   {'G', 0, true, 4, 5},    {'U', 0, false, 2, 2},   {'V', 0, false, 2, 2},
    {'W', 0, false, 2, 2},
};

const NumericField* FindNumeric(char c) {
    for (const NumericField& f : kNumericFields)
        if (f.conversion == c) return &f;
    return nullptr;
}

bool Accepts(char refused, char modifier) {
    if (modifier == 0 || refused == '*') return true;
    return refused != 0 && modifier != refused;
}

// The walk through the format, one conversion at a time.
class DryRun {
public:
    explicit DryRun(std::string_view text) : m_in(text) {}

    bool Run(std::string_view fmt) {
        for (std::size_t i = 0; i < fmt.size(); ++i) {
            const char c = fmt[i];
            if (!m_command) {
                if (c == '%')
                    m_command = true;
                else if (IsSpace(c))
                    m_in.SkipSpace();
                else if (!m_in.Char(c))
                    return false;
                continue;
            }
            if (IsDigit(c) && m_width < 0 && m_modifier == 0) {
                std::size_t end = i;
                while (end < fmt.size() && IsDigit(fmt[end])) ++end;
                // The parser reads the width into an int: a longer run would overflow it.
                if (Helper::ScanNumber(fmt.substr(i, end - i), m_width) != std::errc{} || m_width == 0) return false;
                i = end - 1;
                continue;
            }
            if ((c == 'E' || c == 'O') && m_modifier == 0) {
                m_modifier = c;
                continue;
            }
            // "%t" that first meets the end of the text keeps the conversion open;
            // once the end was seen, it fails.
            if (c == 't' && m_modifier == 0 && m_width < 0 && m_in.AtEnd()) {
                if (m_in.SawEnd()) return false;
                m_in.Space();
                continue;
            }
            if (!Conversion(c)) return false;
            m_command = false;
            m_modifier = 0;
            m_width = -1;
        }
        // A conversion left open at the end is literal text, unless the end was seen.
        if (!m_command || m_in.SawEnd()) return true;
        return m_in.Char('%') && (m_width < 0 || WidthText()) && (m_modifier == 0 || m_in.Char(m_modifier));
    }

private:
    bool Conversion(char c) {
        if (const NumericField* field = FindNumeric(c); field && Accepts(field->refusedModifier, m_modifier))
            return Numeric(*field);
        if (c == 'S' && m_modifier != 'E') return Width(2) && m_in.Decimal(WidthOr(2));
        if (c == 'F' && m_modifier == 0) {
            Mark(false, true, true);
            return Width(5) && m_in.Signed(1, WidthOr(4)) && m_in.Char('-') && m_in.Unsigned(1, 2) &&
                   m_in.Char('-') && m_in.Unsigned(1, 2);
        }
        if (m_width >= 0) return false;  // no other conversion takes a width
        switch (c) {
            case 'a':
            case 'A': return m_modifier == 0 ? Mark(true, false, false) && Weekday(m_in) : Literal(c);
            case 'b':
            case 'B':
            case 'h': return m_modifier == 0 ? Mark(false, true, false) && MonthName(m_in) : Literal(c);
            case 'c': return m_modifier != 'O' ? DateAndTime() : Literal(c);
            case 'x':
            case 'D':
                if (c == 'x' ? m_modifier == 'O' : m_modifier != 0) return Literal(c);
                Mark(false, true, true);
                return m_in.SlashDate();
            case 'X': return m_modifier != 'O' ? m_in.Clock() : Literal(c);
            case 'T': return m_modifier == 0 ? m_in.Clock() : Literal(c);
            case 'R':
                return m_modifier == 0 ? m_in.Unsigned(1, 2) && m_in.Char(':') && m_in.Unsigned(1, 2) : Literal(c);
            case 'r': return m_modifier == 0 ? m_in.Clock() && (m_in.SkipSpace(), AmPm(m_in)) : Literal(c);
            case 'p': return m_modifier == 0 ? AmPm(m_in) : Literal(c);
            case 'n': return m_modifier == 0 ? m_in.Space() : Literal(c);
            case 't': return m_modifier == 0 ? (m_in.Space(), true) : Literal(c);
            case 'z': return m_in.Offset(m_modifier != 0);
            case 'Z': return m_modifier == 0 ? m_in.ZoneName() : Literal(c);
            case '%': return m_modifier == 0 ? m_in.Char('%') : Literal(c);
            default: return Literal(c);
        }
    }

    bool Numeric(const NumericField& field) {
        const char c = field.conversion;
        Mark(c == 'u' || c == 'w', c == 'm', c == 'd' || c == 'e');
        if (!Width(field.maxWidth)) return false;
        const std::size_t width = WidthOr(field.defaultWidth);
        return field.isSigned ? m_in.Signed(1, width) : m_in.Unsigned(1, width);
    }

    // "%a %b %e %T %Y". Its fields are checked against earlier ones between
    // its reads, and a clash there leaves its seconds unread: it may not
    // follow a weekday, month or day.
    bool DateAndTime() {
        if (m_weekdaySet || m_monthSet || m_daySet) return false;
        Mark(true, true, true);
        if (!Weekday(m_in)) return false;
        m_in.SkipSpace();
        if (!MonthName(m_in)) return false;
        m_in.SkipSpace();
        if (!m_in.Signed(1, 2)) return false;
        m_in.SkipSpace();
        if (!m_in.Clock()) return false;
        m_in.SkipSpace();
        return m_in.Signed(1, 4);
    }

    // The parser reads an unknown conversion or modifier as literal text.
    bool Literal(char c) {
        return m_in.Char('%') && (m_modifier == 0 || m_in.Char(m_modifier)) && m_in.Char(c);
    }

    bool WidthText() {
        for (const char digit : std::to_string(m_width))
            if (!m_in.Char(digit)) return false;
        return true;
    }

    bool Width(std::size_t max) const { return m_width < 0 || static_cast<std::size_t>(m_width) <= max; }
    std::size_t WidthOr(std::size_t fallback) const {
        return m_width < 0 ? fallback : static_cast<std::size_t>(m_width);
    }

    bool Mark(bool weekday, bool month, bool day) {
        m_weekdaySet |= weekday;
        m_monthSet |= month;
        m_daySet |= day;
        return true;
    }

    Input m_in;
    bool m_command = false;
    char m_modifier = 0;
    int m_width = -1;
    bool m_weekdaySet = false;
    bool m_monthSet = false;
    bool m_daySet = false;
};

}  // namespace

bool ParsesSafely(std::string_view fmt, std::string_view text) {
    // The parser gets the format as a C string.
    return DryRun(text).Run(fmt.substr(0, fmt.find('\0')));
}

}  // namespace QEL::Detail
