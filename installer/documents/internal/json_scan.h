#pragma once

#include "installer/base/hex.h"
#include "installer/base/utf8.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <clocale>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::json_scan {

/// Reads `text` as one JSON value (RFC 8259, strings checked as UTF-8, an optional UTF-8 byte
/// order mark before it) and tells `handler` what it holds, in the calls and with the values
/// that nlohmann's SAX parser makes: null(), boolean(), number_integer() for a negative integer,
/// number_unsigned() for another, number_float() for a number with a fraction or an exponent or
/// one past 64 bits, string(), key(), start_object(-1), end_object(), start_array(-1),
/// end_array(). Returns false at the first byte that is not JSON, or as soon as a call returns
/// false. Linear in the text, without recursion: nesting lives in a vector. Several times
/// faster than the general parser, whose lexer reads a byte at a time and counts lines.
template <class Handler>
bool parse(std::string_view text, Handler& handler);

namespace detail {

inline bool is_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

class Reader {
public:
    explicit Reader(std::string_view text)
        : at_(reinterpret_cast<const unsigned char*>(text.data())), end_(at_ + text.size())
    {
    }

    bool at_end() const { return at_ == end_; }
    unsigned char peek() const { return *at_; }
    void skip_space()
    {
        while (at_ != end_ && is_space(*at_))
            ++at_;
    }
    bool take(unsigned char c)
    {
        if (at_ != end_ && *at_ == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool take_word(std::string_view word)
    {
        if (static_cast<std::size_t>(end_ - at_) < word.size())
            return false;
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (at_[i] != static_cast<unsigned char>(word[i]))
                return false;
        }
        at_ += word.size();
        return true;
    }

    /// A string after its opening quote, unescaped into `out`.
    bool string(std::string& out)
    {
        out.clear();
        for (;;) {
            // The plain run up to the next quote, escape, control or non-ASCII byte.
            const unsigned char* run = at_;
            while (at_ != end_ && *at_ >= 0x20 && *at_ < 0x80 && *at_ != '"' && *at_ != '\\')
                ++at_;
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(at_ - run));
            if (at_ == end_)
                return false;
            const unsigned char c = *at_;
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (!escape(out))
                    return false;
                continue;
            }
            if (!multibyte(out))
                return false;
        }
    }

    enum class NumberKind { integer, unsigned_integer, floating, invalid };

    /// A number starting at the current byte; its text is left in `token`.
    NumberKind number(std::string& token)
    {
        const unsigned char* start = at_;
        bool negative = false;
        bool integral = true;
        if (take('-'))
            negative = true;
        if (take('0')) {
        } else if (at_ != end_ && *at_ >= '1' && *at_ <= '9') {
            while (at_ != end_ && *at_ >= '0' && *at_ <= '9')
                ++at_;
        } else {
            return NumberKind::invalid;
        }
        if (take('.')) {
            integral = false;
            if (!digits())
                return NumberKind::invalid;
        }
        if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
            ++at_;
            integral = false;
            if (!take('+'))
                take('-');
            if (!digits())
                return NumberKind::invalid;
        }
        token.assign(reinterpret_cast<const char*>(start), static_cast<std::size_t>(at_ - start));
        if (!integral)
            return NumberKind::floating;
        return negative ? NumberKind::integer : NumberKind::unsigned_integer;
    }

private:
    bool digits()
    {
        const unsigned char* start = at_;
        while (at_ != end_ && *at_ >= '0' && *at_ <= '9')
            ++at_;
        return at_ != start;
    }

    bool hex4(std::uint32_t& value)
    {
        if (end_ - at_ < 4)
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_digit_value(at_[i]);
            if (digit < 0)
                return false;
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        at_ += 4;
        return true;
    }

    bool escape(std::string& out)
    {
        ++at_;  // the backslash
        if (at_ == end_)
            return false;
        const unsigned char c = *at_++;
        switch (c) {
        case '"': out.push_back('"'); return true;
        case '\\': out.push_back('\\'); return true;
        case '/': out.push_back('/'); return true;
        case 'b': out.push_back('\b'); return true;
        case 'f': out.push_back('\f'); return true;
        case 'n': out.push_back('\n'); return true;
        case 'r': out.push_back('\r'); return true;
        case 't': out.push_back('\t'); return true;
        case 'u': break;
        default: return false;
        }
        std::uint32_t code = 0;
        if (!hex4(code))
            return false;
        if (code >= 0xDC00 && code <= 0xDFFF)
            return false;  // a low surrogate with no high one before it
        if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
                return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, code);
        return true;
    }

    // One UTF-8 sequence of two to four bytes, as RFC 3629 allows them (no overlong forms,
    // no surrogates, nothing past U+10FFFF).
    bool multibyte(std::string& out)
    {
        const unsigned char lead = *at_;
        int continuation = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuation = 1;
        } else if (lead == 0xE0) {
            continuation = 2;
            low = 0xA0;
        } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            continuation = 2;
        } else if (lead == 0xED) {
            continuation = 2;
            high = 0x9F;
        } else if (lead == 0xF0) {
            continuation = 3;
            low = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            continuation = 3;
        } else if (lead == 0xF4) {
            continuation = 3;
            high = 0x8F;
        } else {
            return false;
        }
        if (end_ - at_ <= continuation)
            return false;
        if (at_[1] < low || at_[1] > high)
            return false;
        for (int i = 2; i <= continuation; ++i) {
            if (at_[i] < 0x80 || at_[i] > 0xBF)
                return false;
        }
        out.append(reinterpret_cast<const char*>(at_), static_cast<std::size_t>(continuation + 1));
        at_ += continuation + 1;
        return true;
    }

    const unsigned char* at_;
    const unsigned char* end_;
};

// A member's name and its colon, with the space after it.
template <class Handler>
bool member_name(Reader& reader, Handler& handler, std::string& name)
{
    if (!reader.take('"') || !reader.string(name) || !handler.key(name))
        return false;
    reader.skip_space();
    if (!reader.take(':'))
        return false;
    reader.skip_space();
    return true;
}

template <class Handler>
bool number(Reader& reader, Handler& handler, std::string& token)
{
    switch (reader.number(token)) {
    case Reader::NumberKind::invalid: return false;
    case Reader::NumberKind::unsigned_integer: {
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
        if (error == std::errc() && end == token.data() + token.size())
            return handler.number_unsigned(value);
        break;  // past 64 bits: a floating-point number, as the general parser reads it
    }
    case Reader::NumberKind::integer: {
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
        if (error == std::errc() && end == token.data() + token.size())
            return handler.number_integer(value);
        break;
    }
    case Reader::NumberKind::floating: break;
    }
    // strtod, as the general parser uses, with the point turned into the decimal point of
    // the locale in force, as it does: the window's toolkit sets the user's locale, and a
    // German one would read "1.5" as 1. A number too large for a double is refused, as the
    // general parser refuses it.
    std::string local = token;
    const char point = *std::localeconv()->decimal_point;
    if (point != '.' && point != '\0') {
        for (char& c : local) {
            if (c == '.')
                c = point;
        }
    }
    const double value = std::strtod(local.c_str(), nullptr);
    if (!std::isfinite(value))
        return false;
    return handler.number_float(value, token);
}

}  // namespace detail

template <class Handler>
bool parse(std::string_view text, Handler& handler)
{
    detail::Reader reader(text);
    // A byte order mark is skipped; a first byte that starts one must finish it.
    if (!reader.at_end() && reader.peek() == 0xEF && !reader.take_word("\xEF\xBB\xBF"))
        return false;
    // What each open container is: '{' or '['.
    std::vector<char> open;
    std::string text_value;
    std::string token;
    reader.skip_space();
    for (;;) {
        // A value.
        if (reader.at_end())
            return false;
        bool closed_value = true;
        switch (reader.peek()) {
        case '{':
            reader.take('{');
            if (!handler.start_object(static_cast<std::size_t>(-1)))
                return false;
            reader.skip_space();
            if (reader.take('}')) {
                if (!handler.end_object())
                    return false;
                break;
            }
            if (!detail::member_name(reader, handler, text_value))
                return false;
            open.push_back('{');
            closed_value = false;
            break;
        case '[':
            reader.take('[');
            if (!handler.start_array(static_cast<std::size_t>(-1)))
                return false;
            reader.skip_space();
            if (reader.take(']')) {
                if (!handler.end_array())
                    return false;
                break;
            }
            open.push_back('[');
            closed_value = false;
            break;
        case '"':
            reader.take('"');
            if (!reader.string(text_value) || !handler.string(text_value))
                return false;
            break;
        case 't':
            if (!reader.take_word("true") || !handler.boolean(true))
                return false;
            break;
        case 'f':
            if (!reader.take_word("false") || !handler.boolean(false))
                return false;
            break;
        case 'n':
            if (!reader.take_word("null") || !handler.null())
                return false;
            break;
        default:
            if (!detail::number(reader, handler, token))
                return false;
            break;
        }
        if (!closed_value)
            continue;
        // After a value: a separator, the ends of the containers it closes, or the text's end.
        for (;;) {
            reader.skip_space();
            if (open.empty())
                return reader.at_end();
            if (open.back() == '{') {
                if (reader.take(',')) {
                    reader.skip_space();
                    if (!detail::member_name(reader, handler, text_value))
                        return false;
                    break;
                }
                if (!reader.take('}') || !handler.end_object())
                    return false;
                open.pop_back();
                continue;
            }
            if (reader.take(',')) {
                reader.skip_space();
                break;
            }
            if (!reader.take(']') || !handler.end_array())
                return false;
            open.pop_back();
        }
    }
}

}  // namespace velmora::json_scan
