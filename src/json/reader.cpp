/*
 * Reads JSON text in data_[0, size_) with pos_ as the cursor: callers peek at the next value and
 * call the read, skip, begin, next and finish methods in the order of the document. Every failure
 * stores a message and byte offset in error_ through fail and returns false or Step::Error, and
 * the caller stops there. budget_ limits nesting: enter_container spends one unit for each '[' or
 * '{'. Strings are scanned by jumping with find_string_special to the next quote, backslash or
 * byte a string may not hold raw. Values can be skipped strictly, checked as a read would check
 * them, or with skip_ignored_value, which is looser and uses no recursion.
 */
#include "json/reader.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "json/decimal.h"
#include "json/render.h"
#include "text/utf8.h"

namespace orvel::json {

namespace {

inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

inline int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // Setting bit 0x20 folds 'A'-'F' to 'a'-'f'; only those two ranges land in 'a'-'f' afterwards,
    // so no other byte is taken for a digit.
    c |= 0x20;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Decimal exponent of the leading significant digit of a number that
// was found out of range: positive means too large for a double.
long long leading_exponent(std::string_view number) {
    std::size_t i = 0;
    if (i < number.size() && number[i] == '-') ++i;
    long long int_digits = 0;
    bool int_nonzero = false;
    while (i < number.size() && is_digit(static_cast<unsigned char>(number[i]))) {
        if (number[i] != '0') int_nonzero = true;
        // Integer digits are counted from the first nonzero one, so "1234" gives 4 and a lead of
        // 3.
        if (int_nonzero) ++int_digits;
        ++i;
    }
    long long lead = int_nonzero ? int_digits - 1 : 0;
    if (i < number.size() && number[i] == '.') {
        ++i;
        long long zeros = 0;
        bool found = false;
        while (i < number.size() && is_digit(static_cast<unsigned char>(number[i]))) {
            if (!int_nonzero && !found) {
                if (number[i] == '0')
                    ++zeros;
                else
                    found = true;
            }
            ++i;
        }
        // For "0.0012" two zeros come before the first nonzero digit, so the lead is -3.
        if (!int_nonzero) lead = -(zeros + 1);
    }
    long long exp = 0;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        bool negative = false;
        // The text has already passed scan_number, so a digit follows the 'e' and its sign.
        if (number[i] == '+' || number[i] == '-') negative = number[i++] == '-';
        for (; i < number.size(); ++i) {
            // The cap keeps exp from overflowing however many exponent digits there are; e.g.
            // "1234.5e3" returns 3 + 3 = 6.
            if (exp < 1000000000) exp = exp * 10 + (number[i] - '0');
        }
        if (negative) exp = -exp;
    }
    return lead + exp;
}

}  // namespace

// ---------------------------------------------------------------------------
// Errors

bool Reader::fail(std::string_view message, std::size_t offset) {
    // Returning false lets a scan end with `return fail(...)`.
    error_.message.assign(message);
    error_.offset = offset;
    return false;
}

bool Reader::fail(std::string message, std::size_t offset) {
    error_.message = std::move(message);
    error_.offset = offset;
    return false;
}

bool Reader::enter_container() {
    // budget_ counts the containers still allowed; a refused entry undoes its decrement. With
    // budget_ at 2, one container opens and a nested second one is refused.
    if (--budget_ == 0) {
        ++budget_;
        return fail_at_peeked(message::recursion_limit_exceeded);
    }
    return true;
}

// Names what was actually found in the message. Scalars are scanned first, so a malformed one
// reports its own syntax error instead; for a container only the bracket is named, and nothing
// inside it is scanned.
bool Reader::fail_invalid_type(std::string_view expected) {
    int c = peek();
    std::string found;
    switch (c) {
        case -1: return fail(message::eof_value, size_);
        case 'n':
            ++pos_;
            if (!scan_literal("ull")) return false;
            found = message::found_null;
            break;
        case 't':
            ++pos_;
            if (!scan_literal("rue")) return false;
            found = message::found_true;
            break;
        case 'f':
            ++pos_;
            if (!scan_literal("alse")) return false;
            found = message::found_false;
            break;
        case '"': {
            ++pos_;
            std::string_view s;
            std::string scratch;
            if (!scan_string<true>(&s, &scratch)) return false;
            // The decoded string is rendered into the message.
            found = message::compose(message::found_string, {render_string(s)});
            break;
        }
        case '[': return fail(message::compose(message::invalid_type, {message::found_sequence, expected}), pos_);
        case '{': return fail(message::compose(message::invalid_type, {message::found_map, expected}), pos_);
        default:
            if (c == '-' || is_digit(static_cast<unsigned char>(c))) {
                JsonNumber n;
                if (!scan_number<NumberCheck::Convert>(n)) return false;
                found = found_number(n);
                break;
            }
            // The byte cannot start any JSON value.
            return fail_at_peeked(message::expected_value);
    }
    return fail(message::compose(message::invalid_type, {found, expected}), pos_);
}

// ---------------------------------------------------------------------------
// Strings

// Inlined into the string scans below (its only callers), as the kernel is.
[[gnu::always_inline]] inline std::size_t Reader::find_string_special(std::size_t from) const {
    return json::find_string_special(data_, from, size_);
}

// pos_ stands just past the opening quote. With Build, the decoded string goes
// to *out (a view into the text when there is no escape, else into *scratch).
template <bool Build>
bool Reader::scan_string(std::string_view* out, std::string* scratch) {
    std::size_t start = pos_;
    std::size_t i = find_string_special(pos_);
    // When the first special byte is the closing quote, the string had no escapes, so *out views
    // the text directly and nothing is copied.
    if (i < size_ && data_[i] == '"') {
        if constexpr (Build) *out = std::string_view(data_ + start, i - start);
        pos_ = i + 1;
        return true;
    }
    // Otherwise the plain prefix is copied to scratch, and the loop appends each decoded escape
    // and the plain run after it.
    if constexpr (Build) scratch->assign(data_ + start, i - start);
    pos_ = i;
    for (;;) {
        if (pos_ >= size_) return fail(message::eof_string, size_);
        unsigned char c = static_cast<unsigned char>(data_[pos_++]);
        if (c == '"') {
            // *out then views *scratch, so it stays valid only until the caller changes or
            // destroys scratch.
            if constexpr (Build) *out = *scratch;
            return true;
        }
        // A stop at anything other than a quote or backslash is a byte not allowed raw; the offset
        // is just past it.
        if (c != '\\') return fail(message::control_character, pos_);
        if (!scan_escape<Build>(scratch)) return false;
        std::size_t j = find_string_special(pos_);
        if constexpr (Build) scratch->append(data_ + pos_, j - pos_);
        pos_ = j;
    }
}

bool Reader::read_hex4(std::uint32_t& out) {
    // Callers leave pos_ at most size_, so the subtraction cannot wrap. "00e9" gives 0xE9.
    if (size_ - pos_ < 4) return fail(message::eof_string, size_);
    std::uint32_t v = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
        int h = hex_value(static_cast<unsigned char>(data_[pos_ + k]));
        ok &= h >= 0;
        // All four digits are consumed before the check, so the error offset falls just past the
        // escape; masking keeps a -1 out of v.
        v = (v << 4) | static_cast<std::uint32_t>(h & 0xF);
    }
    pos_ += 4;
    if (!ok) return fail(message::invalid_escape, pos_);
    out = v;
    return true;
}

// pos_ stands just past the backslash.
template <bool Build>
bool Reader::scan_escape(std::string* scratch) {
    if (pos_ >= size_) return fail(message::eof_string, size_);
    char c = data_[pos_++];
    char decoded;
    switch (c) {
        case '"': decoded = '"'; break;
        case '\\': decoded = '\\'; break;
        case '/': decoded = '/'; break;
        case 'b': decoded = '\b'; break;
        case 'f': decoded = '\f'; break;
        case 'n': decoded = '\n'; break;
        case 'r': decoded = '\r'; break;
        case 't': decoded = '\t'; break;
        case 'u': {
            std::uint32_t unit;
            if (!read_hex4(unit)) return false;
            char32_t code_point = unit;
            // A unit in DC00-DFFF cannot start a character, so it is refused here.
            if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(message::lone_leading_surrogate, pos_);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                // The second half must follow at once as another \u escape.
                if (pos_ >= size_) return fail(message::eof_string, size_);
                if (data_[pos_++] != '\\') return fail(message::unexpected_end_of_hex_escape, pos_);
                if (pos_ >= size_) return fail(message::eof_string, size_);
                if (data_[pos_++] != 'u') return fail(message::unexpected_end_of_hex_escape, pos_);
                std::uint32_t low;
                if (!read_hex4(low)) return false;
                if (low < 0xDC00 || low > 0xDFFF) return fail(message::lone_leading_surrogate, pos_);
                code_point = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            if constexpr (Build) text::append_utf8(*scratch, code_point);
            return true;
        }
        default: return fail(message::invalid_escape, pos_);
    }
    if constexpr (Build) scratch->push_back(decoded);
    return true;
}

bool Reader::scan_escape_relaxed() {
    if (pos_ >= size_) return fail(message::eof_string, size_);
    switch (data_[pos_++]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': return true;
        case 'u': {
            std::uint32_t unit;
            return read_hex4(unit);
        }
        default: return fail(message::invalid_escape, pos_);
    }
}

// pos_ stands just past the opening quote: the string of skipped content,
// whose \u escapes are only checked for four hexadecimal digits.
bool Reader::scan_string_relaxed() {
    for (;;) {
        const std::size_t j = find_string_special(pos_);
        // This also catches a string cut off by the end of the text.
        if (j >= size_) return fail(message::eof_string, size_);
        // pos_ moves past the special byte first, so both error offsets point just past it.
        pos_ = j + 1;
        if (data_[j] == '"') return true;
        if (data_[j] != '\\') return fail(message::control_character, pos_);
        if (!scan_escape_relaxed()) return false;
    }
}

// When the string had escapes, out views scratch, so scratch must outlive the use of out.
bool Reader::read_string(std::string_view& out, std::string& scratch, std::string_view expected) {
    if (peek() != '"') return fail_invalid_type(expected);
    ++pos_;
    return scan_string<true>(&out, &scratch);
}

bool Reader::skip_string(std::string_view expected) {
    if (peek() != '"') return fail_invalid_type(expected);
    ++pos_;
    return scan_string<false>(nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Literals and numbers

// The first letter has been consumed; `rest` are the letters that must follow.
bool Reader::scan_literal(std::string_view rest) {
    // The fast path compares all the letters at once. On a mismatch or short input, the loop finds
    // the first bad byte: "nuxl" fails just past the 'x', and "nu" at the end reports the end of
    // the value.
    if (size_ - pos_ >= rest.size() && std::memcmp(data_ + pos_, rest.data(), rest.size()) == 0) {
        pos_ += rest.size();
        return true;
    }
    for (char expected : rest) {
        if (pos_ >= size_) return fail(message::eof_value, size_);
        if (data_[pos_++] != expected) return fail(message::expected_ident, pos_);
    }
    return true;
}

bool Reader::read_null_if_present(bool& is_null) {
    is_null = false;
    // pos_ is left alone when the next value is not null, so the caller can read it as its own
    // type.
    if (peek() != 'n') return true;
    ++pos_;
    if (!scan_literal("ull")) return false;
    is_null = true;
    return true;
}

// pos_ stands at the minus sign or the first digit.
template <Reader::NumberCheck Check>
bool Reader::scan_number(JsonNumber& out) {
    const std::size_t start = pos_;
    const bool negative = data_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ >= size_) return fail(message::eof_value, size_);

    std::uint64_t magnitude = 0;
    bool too_long = false;  // the integer does not fit 64 bits
    unsigned char c = static_cast<unsigned char>(data_[pos_]);
    if (c == '0') {
        ++pos_;
        // A leading zero must stand alone: "01" is refused, while "0" and "0.5" pass.
        if (pos_ < size_ && is_digit(static_cast<unsigned char>(data_[pos_])))
            return fail(message::invalid_number, pos_ + 1);
    } else if (c >= '1' && c <= '9') {
        while (pos_ < size_ && is_digit(c = static_cast<unsigned char>(data_[pos_]))) {
            unsigned digit = c - '0';
            // (max - digit) / 10 is the largest value that can take one more digit.
            // 1844674407370955161 takes a 5, reaching the maximum, but a 6 sets too_long; the
            // remaining digits are still consumed.
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                too_long = true;
            else
                magnitude = magnitude * 10 + digit;
            ++pos_;
        }
    } else {
        // A minus sign not followed by a digit lands here.
        ++pos_;
        return fail(message::invalid_number, pos_);
    }

    bool is_double = false;
    if (pos_ < size_ && data_[pos_] == '.') {
        is_double = true;
        ++pos_;
        if (pos_ >= size_) return fail(message::eof_value, size_);
        // A fraction needs a digit, so "1." and "1.e5" are refused.
        if (!is_digit(static_cast<unsigned char>(data_[pos_]))) return fail(message::invalid_number, pos_ + 1);
        while (pos_ < size_ && is_digit(static_cast<unsigned char>(data_[pos_]))) ++pos_;
    }
    std::size_t exponent_digits = 0;
    if (pos_ < size_ && (data_[pos_] == 'e' || data_[pos_] == 'E')) {
        is_double = true;
        ++pos_;
        if (pos_ < size_ && (data_[pos_] == '+' || data_[pos_] == '-')) ++pos_;
        if (pos_ >= size_) return fail(message::eof_value, size_);
        if (!is_digit(static_cast<unsigned char>(data_[pos_]))) {
            ++pos_;
            return fail(message::invalid_number, pos_);
        }
        std::size_t first = pos_;
        while (pos_ < size_ && is_digit(static_cast<unsigned char>(data_[pos_]))) ++pos_;
        // The exponent's length feeds the Range shortcut below.
        exponent_digits = pos_ - first;
    }

    // Plain integers stay exact: non-negative ones as unsigned, negative ones down to -2^63. "-0"
    // and integers too long for 64 bits fall through to the double conversion.
    if (!is_double && !too_long) {
        if (!negative) {
            out = JsonNumber::from_unsigned(magnitude);
            return true;
        }
        if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
            // The unsigned subtraction wraps, so a magnitude of 2^63 becomes -9223372036854775808
            // after the cast.
            out = JsonNumber::from_negative(static_cast<std::int64_t>(0 - magnitude));
            return true;
        }
    }
    if constexpr (Check == NumberCheck::Range) {
        // Fewer than 200 characters with an exponent of at most two digits
        // stay below 10^(200 + 99), inside the range of a double.
        if (pos_ - start < 200 && exponent_digits <= 2) {
            // Range callers only need to know that the number fits, so no conversion is made.
            out = JsonNumber::from_double(0.0);
            return true;
        }
    }
    double value = 0.0;
    // On an out-of-range result, leading_exponent decides the direction: "1e400" gives 400 and is
    // refused as too large, while "-1e-400" is too small and becomes -0.0.
    if (decimal_to_double(std::string_view(data_ + start, pos_ - start), value) == std::errc::result_out_of_range) {
        if (leading_exponent(std::string_view(data_ + start, pos_ - start)) > 0)
            return fail(message::number_out_of_range, pos_);
        value = negative ? -0.0 : 0.0;
    }
    out = JsonNumber::from_double(value);
    return true;
}

bool Reader::read_number(JsonNumber& out, std::string_view expected) {
    if (!peek_is_number()) return fail_invalid_type(expected);
    return scan_number<NumberCheck::Convert>(out);
}

bool Reader::read_f64(double& out) {
    JsonNumber n;
    if (!read_number(n, message::shape_f64)) return false;
    // Every kind of number, integer or not, is accepted and converted.
    out = n.to_double();
    return true;
}

bool Reader::skip_f64() {
    if (!peek_is_number()) return fail_invalid_type(message::shape_f64);
    JsonNumber n;
    // Range only proves that the number would fit a double.
    return scan_number<NumberCheck::Range>(n);
}

bool Reader::read_u32(std::uint32_t& out) {
    JsonNumber n;
    if (!read_number(n, message::shape_u32)) return false;
    // A number with a fraction or exponent is the wrong type, even 5.0; a negative number or one
    // above 4294967295 is the wrong value. The offset is just past the number.
    switch (n.kind) {
        case JsonNumber::Kind::Unsigned:
            if (n.unsigned_value > std::numeric_limits<std::uint32_t>::max()) break;
            out = static_cast<std::uint32_t>(n.unsigned_value);
            return true;
        case JsonNumber::Kind::Negative: break;
        case JsonNumber::Kind::Double:
            return fail(message::compose(message::invalid_type, {found_number(n), message::shape_u32}), pos_);
    }
    return fail(message::compose(message::invalid_value, {found_number(n), message::shape_u32}), pos_);
}

// ---------------------------------------------------------------------------
// Arrays and objects

bool Reader::begin_array(std::string_view expected) {
    if (peek() != '[') return fail_invalid_type(expected);
    // The budget is checked before moving past the bracket, so a refusal is reported at it.
    if (!enter_container()) return false;
    ++pos_;
    return true;
}

bool Reader::begin_object(std::string_view expected) {
    if (peek() != '{') return fail_invalid_type(expected);
    if (!enter_container()) return false;
    ++pos_;
    return true;
}

// Past the comma before the next item of an open array or object (`close` is
// its closing bracket), or past that bracket at the end.
// Inlined into each caller, the strict skip of objects among them.
[[gnu::always_inline]] inline Reader::Step Reader::next_item(bool first, char close, std::string_view eof_message,
                                                             std::string_view comma_message) {
    // `first` is true before any item has been read, when no comma is needed. After a comma, the
    // closing bracket means a trailing comma, so "[1,]" is refused.
    int c = peek();
    if (c == close) {
        ++pos_;
        // Gives back what enter_container took in begin_array, begin_object or a strict skip.
        leave_container();
        return Step::End;
    }
    if (c == -1) {
        fail(eof_message, size_);
        return Step::Error;
    }
    if (!first) {
        if (c != ',') {
            fail_at_peeked(comma_message);
            return Step::Error;
        }
        ++pos_;
        c = peek();
        if (c == close) {
            fail_at_peeked(message::trailing_comma);
            return Step::Error;
        }
        if (c == -1) {
            fail(message::eof_value, size_);
            return Step::Error;
        }
    }
    return Step::Item;
}

Reader::Step Reader::next_element(bool first) {
    return next_item(first, ']', message::eof_list, message::expected_list_comma_or_end);
}

Reader::Step Reader::next_key(bool first, std::string_view& key, std::string& scratch) {
    const Step step = next_item(first, '}', message::eof_object, message::expected_object_comma_or_end);
    if (step != Step::Item) return step;
    const int c = peek();
    if (c != '"') {
        fail_at_peeked(message::key_must_be_a_string);
        return Step::Error;
    }
    ++pos_;
    // The key may view scratch, as with read_string.
    if (!scan_string<true>(&key, &scratch)) return Step::Error;
    return Step::Item;
}

bool Reader::expect_colon() {
    int c = peek();
    if (c == ':') {
        ++pos_;
        return true;
    }
    if (c == -1) return fail(message::eof_object, size_);
    return fail_at_peeked(message::expected_colon);
}

Reader::Step Reader::next_member(bool first, std::string_view& key, std::string& scratch) {
    Step step = next_key(first, key, scratch);
    // The colon is required only for Item; on End the object has closed and key is left unchanged.
    if (step == Step::Item && !expect_colon()) return Step::Error;
    return step;
}

// ---------------------------------------------------------------------------
// Whole values

bool Reader::skip_value() {
    // Strings are checked with the full escape rules, surrogate pairs included, and nesting
    // recurses through the strict skips, limited by the container budget.
    int c = peek();
    switch (c) {
        case '"': ++pos_; return scan_string<false>(nullptr, nullptr);
        case '[': return skip_array_strict();
        case '{': return skip_object_strict();
        case 't': ++pos_; return scan_literal("rue");
        case 'f': ++pos_; return scan_literal("alse");
        case 'n': ++pos_; return scan_literal("ull");
        case -1: return fail(message::eof_value, size_);
        default:
            if (c == '-' || is_digit(static_cast<unsigned char>(c))) {
                JsonNumber n;
                return scan_number<NumberCheck::Range>(n);
            }
            return fail_at_peeked(message::expected_value);
    }
}

bool Reader::skip_array_strict() {
    if (!enter_container()) return false;
    ++pos_;
    for (bool first = true;; first = false) {
        Step step = next_element(first);
        if (step == Step::End) return true;
        if (step == Step::Error || !skip_value()) return false;
    }
}

bool Reader::skip_object_strict() {
    if (!enter_container()) return false;
    ++pos_;
    for (bool first = true;; first = false) {
        const Step step = next_item(first, '}', message::eof_object, message::expected_object_comma_or_end);
        if (step == Step::End) return true;
        if (step == Step::Error) return false;
        // Keys are checked, not decoded.
        if (peek() != '"') return fail_at_peeked(message::key_must_be_a_string);
        ++pos_;
        if (!scan_string<false>(nullptr, nullptr) || !expect_colon() || !skip_value()) return false;
    }
}

// Skips a value without recursion: open holds the unclosed brackets, a value is read at the loop
// top, and afterwards the inner loop closes containers until a comma asks for more. Nesting is not
// limited by budget_ here.
bool Reader::skip_ignored_value() {
    // The open containers, '[' or '{', on an explicit stack so that depth
    // costs no call depth.
    std::vector<char> open;
    for (;;) {
        // A value must start here.
        int c = peek();
        switch (c) {
            case '"':
                ++pos_;
                if (!scan_string_relaxed()) return false;
                break;
            case '[':
            case '{':
                ++pos_;
                open.push_back(static_cast<char>(c));
                c = peek();
                // An empty container closes at once and counts as a finished value.
                if (c == (open.back() == '[' ? ']' : '}')) {
                    ++pos_;
                    open.pop_back();
                    break;
                }
                if (c == -1) return fail(open.back() == '[' ? message::eof_list : message::eof_object, size_);
                // In an array the first element follows at once; in an object a key comes first.
                if (open.back() == '[') continue;
                goto key;
            case 't': ++pos_; if (!scan_literal("rue")) return false; break;
            case 'f': ++pos_; if (!scan_literal("alse")) return false; break;
            case 'n': ++pos_; if (!scan_literal("ull")) return false; break;
            case -1: return fail(message::eof_value, size_);
            default:
                if (c == '-' || is_digit(static_cast<unsigned char>(c))) {
                    // Not converted, but a number beyond the range of a double is
                    // refused here as everywhere else.
                    JsonNumber n;
                    if (!scan_number<NumberCheck::Range>(n)) return false;
                    break;
                }
                return fail_at_peeked(message::expected_value);
        }
        // A value has ended: close containers until a comma continues one.
        for (;;) {
            if (open.empty()) return true;
            const bool in_array = open.back() == '[';
            c = peek();
            if (c == ',') {
                ++pos_;
                break;
            }
            if (c == (in_array ? ']' : '}')) {
                ++pos_;
                open.pop_back();
                continue;
            }
            if (c == -1) return fail(in_array ? message::eof_list : message::eof_object, size_);
            return fail_at_peeked(in_array ? message::expected_list_comma_or_end
                                           : message::expected_object_comma_or_end);
        }
        // After a comma an array takes a value; an object takes a key, so "{"a":1,}" fails at the
        // '}'.
        if (open.back() == '[') continue;
    key:
        c = peek();
        if (c == -1) return fail(message::eof_value, size_);
        if (c != '"') return fail_at_peeked(message::key_must_be_a_string);
        ++pos_;
        if (!scan_string_relaxed()) return false;
        c = peek();
        if (c == ':') {
            ++pos_;
            // After the colon, the member's value starts at the loop top; in an array "[1,]" fails
            // there as a missing value.
            continue;
        }
        if (c == -1) return fail(message::eof_object, size_);
        return fail_at_peeked(message::expected_colon);
    }
}

bool Reader::finish() {
    // Succeeds only when peek finds nothing after the top-level value.
    if (peek() == -1) return true;
    return fail_at_peeked(message::trailing_characters);
}

// Closes an array whose expected items have all been read. One extra item, as in [1,2,3] when two
// were wanted, counts as trailing characters; [1,2,] counts as a trailing comma.
bool Reader::end_fixed_array() {
    int c = peek();
    if (c == ']') {
        ++pos_;
        leave_container();
        return true;
    }
    if (c == -1) return fail(message::eof_list, size_);
    if (c == ',') {
        ++pos_;
        if (peek() == ']') return fail_at_peeked(message::trailing_comma);
    }
    // After a comma, the offset falls on the byte that follows it.
    return fail_at_peeked(message::trailing_characters);
}

}  // namespace orvel::json
