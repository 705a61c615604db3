#include "installer/base/url_credentials.h"

namespace velmora {

namespace {

bool is_scheme_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-'
           || c == '.';
}

// Where an address's host part ends: at its path, query or fragment, or where the text around
// it takes over (blanks, quotes and brackets cannot stand in an address as written).
bool ends_authority(char c)
{
    switch (c) {
    case '/': case '?': case '#': case ' ': case '\t': case '\n': case '\r':
    case '\'': case '"': case '<': case '>': case '(': case ')': case '[': case ']': case ',': case ';':
        return true;
    default:
        return false;
    }
}

}  // namespace

std::string mask_url_credentials(std::string_view text)
{
    std::string out;
    std::size_t copied = 0;
    std::size_t at = 0;
    while ((at = text.find("://", at)) != std::string_view::npos) {
        // Only "scheme://" counts: a scheme starts with a letter.
        std::size_t scheme = at;
        while (scheme > 0 && is_scheme_char(text[scheme - 1]))
            --scheme;
        const std::size_t start = at + 3;
        std::size_t end = start;
        while (end < text.size() && !ends_authority(text[end]))
            ++end;
        const std::string_view authority = text.substr(start, end - start);
        const std::size_t last_at = authority.rfind('@');
        const bool has_scheme = scheme < at && ((text[scheme] >= 'a' && text[scheme] <= 'z')
                                                || (text[scheme] >= 'A' && text[scheme] <= 'Z'));
        if (has_scheme && last_at != std::string_view::npos) {
            out.append(text.substr(copied, start - copied));
            out.append("***");
            copied = start + last_at;
        }
        at = end > start ? end : start;
    }
    if (copied == 0)
        return std::string(text);
    out.append(text.substr(copied));
    return out;
}

}  // namespace velmora
