// Texts of DBC values as editors and exports show them: a cleaned attribute
// value, and the "value = description" lines of a description list.

#include "base/text_trim.hpp"
#include "dbc/database.hpp"

namespace narvo {

// The order of the steps matters: a semicolon can stand behind the closing quote with blanks
// between them, so semicolons go first, then the blanks in front of them, then the quotes: "On" ;
// gives On. Blanks inside the quotes stay, as nothing is trimmed after the quotes are gone.
std::string trim_dbc_value(std::string_view text) {
    text = trim_unicode(text);
    while (text.ends_with(';')) text.remove_suffix(1);
    text = trim_unicode(text);
    while (text.starts_with('"')) text.remove_prefix(1);
    while (text.ends_with('"')) text.remove_suffix(1);
    return std::string(text);
}

std::optional<std::pair<std::string, std::string>> DbcListReader::next() {
    while (!done_) {
        std::string_view line;
        const std::size_t end = rest_.find('\n');
        if (end == std::string_view::npos) {
            line = rest_;
            // Set before the last line is handled, so that line is still returned and later calls
            // give nothing.
            done_ = true;
        } else {
            line = rest_.substr(0, end);
            rest_.remove_prefix(end + 1);
        }
        line = trim_unicode(line);
        if (line.empty()) continue;
        // An '=' anywhere in the line wins over a ':', so "1 = a:b" gives 1 and a:b. A line with
        // neither is a value without a description.
        std::size_t split = line.find('=');
        if (split == std::string_view::npos) split = line.find(':');
        if (split == std::string_view::npos) return std::pair{std::string(line), std::string()};
        const std::string_view value = trim_unicode(line.substr(0, split));
        if (value.empty()) continue;
        std::string_view description = trim_unicode(line.substr(split + 1));
        while (description.starts_with('"')) description.remove_prefix(1);
        while (description.ends_with('"')) description.remove_suffix(1);
        return std::pair{std::string(value), std::string(description)};
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> split_dbc_list_next(DbcListReader& lines) { return lines.next(); }

}  // namespace narvo
