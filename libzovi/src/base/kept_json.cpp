#include "libzovi/src/base/kept_json.h"

#include <cctype>
#include <cstddef>

#include "libzovi/src/base/safe_file.h"

namespace zovi {

namespace {

// The most bytes of a kept JSON file read: far more than any settings or mod list holds.
constexpr std::size_t kMaxJsonFileBytes = std::size_t{16} << 20;

// The power of ten of a JSON number token's magnitude, near enough to tell values past a double's
// range (above 308) from tiny ones.
long long decimal_magnitude(std::string_view token) {
    std::size_t i = token[0] == '-' ? 1 : 0;
    long long integer_digits = 0;
    long long leading_fraction_zeros = 0;
    bool nonzero = false;
    for (; i < token.size() && std::isdigit(static_cast<unsigned char>(token[i])); ++i) {
        if (token[i] != '0') nonzero = true;
        if (nonzero) ++integer_digits;
    }
    if (i < token.size() && token[i] == '.') {
        for (++i; i < token.size() && std::isdigit(static_cast<unsigned char>(token[i])); ++i) {
            if (nonzero) continue;
            if (token[i] != '0') {
                nonzero = true;
            } else {
                ++leading_fraction_zeros;
            }
        }
    }
    long long exponent = 0;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        const bool negative = i < token.size() && token[i] == '-';
        if (i < token.size() && (token[i] == '-' || token[i] == '+')) ++i;
        for (; i < token.size() && std::isdigit(static_cast<unsigned char>(token[i])); ++i) {
            if (exponent < 1000000) exponent = exponent * 10 + (token[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    if (!nonzero) return 0;
    return (integer_digits > 0 ? integer_digits - 1 : -leading_fraction_zeros - 1) + exponent;
}

// The text with every number token past a double's range replaced by the largest double of its
// sign; strings are left as they are.
std::string with_huge_numbers_bounded(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t start = i++;
            while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
            i = i < text.size() ? i + 1 : text.size();
            result.append(text.substr(start, i - start));
        } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
            const std::size_t start = i++;
            while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.' ||
                                       text[i] == 'e' || text[i] == 'E' || text[i] == '+' || text[i] == '-')) {
                ++i;
            }
            const std::string_view token = text.substr(start, i - start);
            if (decimal_magnitude(token) > 308) {
                result += token[0] == '-' ? "-1.7976931348623157e308" : "1.7976931348623157e308";
            } else {
                result.append(token);
            }
        } else {
            result += c;
            ++i;
        }
    }
    return result;
}

}  // namespace

bool parse_json_text(std::string_view text, HugeNumbers huge, nlohmann::json& out, std::string& problem) {
    try {
        out = nlohmann::json::parse(text);
        return true;
    } catch (const nlohmann::json::out_of_range& e) {
        // A number past a double's range: read again with such numbers bounded, when asked to.
        if (huge == HugeNumbers::refuse) {
            problem = e.what();
            return false;
        }
    } catch (const nlohmann::json::exception& e) {
        problem = e.what();
        return false;
    }
    try {
        out = nlohmann::json::parse(with_huge_numbers_bounded(text));
        return true;
    } catch (const nlohmann::json::exception& e) {
        problem = e.what();
        return false;
    }
}

bool read_json_object_with_backup(const std::filesystem::path& path, std::string_view tag,
                                  std::string_view without_content, HugeNumbers huge, nlohmann::json& out) {
    nlohmann::json document;
    KeptFileReader reader;
    reader.tag = tag;
    reader.limit = kMaxJsonFileBytes;
    reader.without_content = without_content;
    reader.check = [&document, huge](const std::string& content, bool more) -> ContentVerdict {
        if (more) return {ContentFit::refused, "larger than 16 MiB"};
        if (content.empty()) return {ContentFit::refused, "empty"};
        std::string problem;
        if (!parse_json_text(content, huge, document, problem)) return {ContentFit::refused, problem};
        if (!document.is_object()) return {ContentFit::refused, "not a JSON object"};
        return {ContentFit::whole, {}};
    };
    // Only a whole file is ever taken, and the check of the taken one ran last.
    if (read_file_with_backup(path, reader).source == KeptFileRead::Source::none) return false;
    out = std::move(document);
    return true;
}

bool write_json_file_with_backup(const std::filesystem::path& path, const nlohmann::json& document,
                                 std::ios_base::openmode mode) {
    std::string text;
    try {
        text = document.dump(4);
    } catch (const nlohmann::json::exception&) {
        return false;  // strings that are not UTF-8 cannot be written as JSON
    }
    return write_file_with_backup(path, text, mode);
}

}  // namespace zovi
