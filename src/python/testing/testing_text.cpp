// Text internals for the tests: word boundaries, both tokenizer paths, the
// character properties and the string helpers of src/text, and the SIMD
// kernels (of the tokenizer, the JSON reader, the search and the str builder)
// on every block type.
#include <string>
#include <string_view>
#include <vector>

#include "python/testing/testing.h"
#include "search/prefix_scan.h"
#include "json/scans.h"
#include "python/utf8_shape.h"
#include "search/lead_pairs.h"
#include "simd/block.h"
#include "text/block_classes.h"
#include "text/tokenizer.h"
#include "text/unicode.h"
#include "text/unicode_tables.h"
#include "text/utf8.h"
#include "text/word_break.h"

namespace {

using namespace orvel::text;

PyObject* str_of(std::string_view s) {
    return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

template <class Texts>
PyObject* list_of(const Texts& texts) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(texts.size()));
    if (list == nullptr) return nullptr;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        PyObject* item = str_of(texts[i]);
        if (item == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

bool require_ascii(std::string_view s) {
    if (is_ascii(s)) return true;
    PyErr_SetString(PyExc_ValueError, "the ASCII path takes ASCII text only");
    return false;
}

PyObject* word_segments(PyObject*, PyObject* arg) {
    std::string_view s;
    if (!utf8_of(arg, s)) return nullptr;
    std::vector<std::string_view> segments;
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t end = next_word_segment(s, pos).end;
        segments.push_back(s.substr(pos, end - pos));
        pos = end;
    }
    return list_of(segments);
}

PyObject* word_segments_ascii(PyObject*, PyObject* arg) {
    std::string_view s;
    if (!utf8_of(arg, s) || !require_ascii(s)) return nullptr;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::vector<std::string_view> segments;
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t end = ascii::next_segment(p, s.size(), pos).end;
        segments.push_back(s.substr(pos, end - pos));
        pos = end;
    }
    return list_of(segments);
}

// Records the segments that the scan of mixed text hands on, in place of
// the sink that makes tokens of them.
struct SegmentRecorder {
    std::string_view text;
    PyObject* list;
    bool failed = false;

    void add(std::string_view segment, bool by_ascii_rules) {
        if (failed) return;
        PyObject* item = Py_BuildValue("(ns#O)", static_cast<Py_ssize_t>(segment.data() - text.data()), segment.data(),
                                       static_cast<Py_ssize_t>(segment.size()), by_ascii_rules ? Py_True : Py_False);
        failed = item == nullptr || PyList_Append(list, item) < 0;
        Py_XDECREF(item);
    }
    void ascii_segment(std::string_view segment, std::uint8_t) { add(segment, true); }
    void segment(std::string_view segment, std::uint32_t, bool = false) { add(segment, false); }
    void general_segment(std::string_view segment, std::uint32_t) { add(segment, false); }
    void character(std::string_view segment, std::uint32_t, char32_t) { add(segment, false); }
};

// (byte offset, segment, taken by the ASCII rules) of every segment that the
// scan of mixed text hands on: the ones that may be words, each found by the
// quickest rule that is exact for it.
PyObject* scan_segments(PyObject*, PyObject* arg) {
    std::string_view s;
    if (!utf8_of(arg, s)) return nullptr;
    PyObject* list = PyList_New(0);
    if (list == nullptr) return nullptr;
    SegmentRecorder recorder{s, list};
    token_scan::scan_mixed(s, recorder);
    if (recorder.failed) {
        Py_DECREF(list);
        return nullptr;
    }
    return list;
}

template <void (*Tokenize)(std::string_view, TokenList&)>
PyObject* tokens_of(PyObject*, PyObject* arg) {
    std::string_view s;
    if (!utf8_of(arg, s)) return nullptr;
    TokenList tokens;
    Tokenize(s, tokens);
    return list_of(tokens);
}

// (count, tokens handed on) of scan_tokens told to look only for words that
// start like one of `wanted` (a list of str), as the search scans contents.
PyObject* scan_for_prefixes(PyObject*, PyObject* args) {
    PyObject* text_arg;
    PyObject* wanted_arg;
    if (!PyArg_ParseTuple(args, "UO!", &text_arg, &PyList_Type, &wanted_arg)) return nullptr;
    std::string_view s;
    if (!utf8_of(text_arg, s)) return nullptr;
    orvel::search::TokenPrefixes prefixes;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(wanted_arg); ++i) {
        std::string_view w;
        if (!utf8_of(PyList_GET_ITEM(wanted_arg, i), w)) return nullptr;
        if (w.size() < 2) {
            PyErr_SetString(PyExc_ValueError, "a token has two bytes at least");
            return nullptr;
        }
        prefixes.add(static_cast<unsigned char>(w[0]), static_cast<unsigned char>(w[1]));
    }
    TokenList visited;
    std::string scratch;
    const std::size_t count = scan_tokens(
        s, scratch, [](std::size_t, unsigned char, unsigned char) { return true; },
        [&](std::string_view token) { visited.push_back(token); }, orvel::search::PrefixScan{prefixes});
    PyObject* tokens = list_of(visited);
    if (tokens == nullptr) return nullptr;
    return Py_BuildValue("(nN)", static_cast<Py_ssize_t>(count), tokens);
}

PyObject* lower(PyObject*, PyObject* arg) {
    std::string_view s;
    if (!utf8_of(arg, s)) return nullptr;
    return str_of(to_lower(s));
}

PyObject* trim(PyObject*, PyObject* arg) {
    std::string_view s;
    if (!utf8_of(arg, s)) return nullptr;
    return str_of(trim_white_space(s));
}

// One byte per code point U+0000..U+10FFFF: the property named by `arg`
// (0 or 1), or the Word_Break value for "word_break" in the generated
// numbering (ucd::kWb...).
PyObject* property_bytes(PyObject*, PyObject* arg) {
    std::string_view name;
    if (!utf8_of(arg, name)) return nullptr;
    bool (*predicate)(char32_t) = nullptr;
    if (name == "extended_pictographic") predicate = is_extended_pictographic;
    else if (name == "alphabetic") predicate = is_alphabetic;
    else if (name == "number") predicate = is_number;
    else if (name == "white_space") predicate = is_white_space;
    else if (name == "grapheme_extend") predicate = is_grapheme_extend;
    else if (name == "printable") predicate = is_printable;
    else if (name != "word_break") {
        PyErr_Format(PyExc_ValueError, "unknown property %R", arg);
        return nullptr;
    }
    std::string values(0x110000, '\0');
    for (char32_t c = 0; c < 0x110000; ++c)
        values[c] = static_cast<char>(predicate ? predicate(c) : static_cast<int>(ucd::lookup(c) & ucd::kWordBreakMask));
    return PyBytes_FromStringAndSize(values.data(), static_cast<Py_ssize_t>(values.size()));
}

PyObject* unicode_version(PyObject*, PyObject*) { return str_of(orvel::text::ucd::kUnicodeVersion); }

// The SIMD kernels on every 64-byte block type compiled in (simd/block.h):
// the one this build takes first, then the AVX2 block where the compiler
// targets AVX2, then the portable block, which every build has.
template <class... Blocks>
struct BlockTypes {};
#if defined(__SSE2__)
using CompiledBlocks = BlockTypes<orvel::simd::sse2::Block,
#if defined(__AVX2__)
                                  orvel::simd::avx2::Block,
#endif
                                  orvel::simd::portable::Block>;
#else
using CompiledBlocks = BlockTypes<orvel::simd::portable::Block>;
#endif

// The name of the block the build takes: "sse2" or "portable".
PyObject* simd_kernels(PyObject*, PyObject*) { return str_of(orvel::simd::Block::kName); }

// A dict of one entry per block type compiled in, its name to what
// `results.template operator()<Block>()` gives (a new reference, or null
// with an exception set).
template <class Results, class... Blocks>
PyObject* per_block(BlockTypes<Blocks...>, const Results& results) {
    PyObject* dict = PyDict_New();
    bool ok = dict != nullptr;
    const auto add = [&](const char* name, PyObject* value) {
        ok = ok && value != nullptr && PyDict_SetItemString(dict, name, value) == 0;
        Py_XDECREF(value);
    };
    (add(Blocks::kName, ok ? results.template operator()<Blocks>() : nullptr), ...);
    if (!ok) Py_CLEAR(dict);
    return dict;
}

// The names of the block types compiled in, in that order.
PyObject* simd_blocks(PyObject*, PyObject*) {
    PyObject* names = per_block(CompiledBlocks{}, []<class Block>() { return Py_NewRef(Py_None); });
    if (names == nullptr) return nullptr;
    PyObject* tuple = PySequence_Tuple(names);
    Py_DECREF(names);
    return tuple;
}

// Every kernel on `bytes` (a bytes object) by every block type:
// {block: {kernel: [result at each offset]}}. classify_block reads the 64
// bytes at every offset (zeros beyond the end), find_string_special,
// utf8_shape and find_not_whitespace every suffix.
PyObject* simd_twins(PyObject*, PyObject* arg) {
    if (!PyBytes_Check(arg)) {
        PyErr_SetString(PyExc_TypeError, "expected bytes");
        return nullptr;
    }
    const std::string_view bytes(PyBytes_AS_STRING(arg), static_cast<std::size_t>(PyBytes_GET_SIZE(arg)));
    std::string padded(bytes);
    padded.append(64, '\0');
    const auto* p = reinterpret_cast<const unsigned char*>(padded.data());
    return per_block(CompiledBlocks{}, [&]<class Block>() -> PyObject* {
        PyObject* classify = PyList_New(0);
        PyObject* find = PyList_New(0);
        PyObject* shape = PyList_New(0);
        PyObject* white = PyList_New(0);
        PyObject* lists[] = {classify, find, shape, white};
        bool ok = true;
        for (PyObject* list : lists) ok &= list != nullptr;
        const auto append = [&](PyObject* list, PyObject* item) {
            ok = ok && item != nullptr && PyList_Append(list, item) == 0;
            Py_XDECREF(item);
        };
        for (std::size_t at = 0; ok && at <= bytes.size(); ++at) {
            const BlockClasses b = classify_block<Block>(p + at);
            append(classify, Py_BuildValue("(KKKKKK)", static_cast<unsigned long long>(b.letter),
                                           static_cast<unsigned long long>(b.upper), static_cast<unsigned long long>(b.digit),
                                           static_cast<unsigned long long>(b.underscore),
                                           static_cast<unsigned long long>(b.mid_letter),
                                           static_cast<unsigned long long>(b.mid_number)));
            append(find, PyLong_FromSize_t(orvel::json::find_string_special<Block>(bytes.data(), at, bytes.size())));
            const orvel::python::Utf8Shape s = orvel::python::utf8_shape<Block>(p + at, bytes.size() - at);
            append(shape, Py_BuildValue("(ni)", static_cast<Py_ssize_t>(s.continuations), s.widest));
            append(white, PyLong_FromSize_t(orvel::json::find_not_whitespace<Block>(bytes.data(), at, bytes.size())));
        }
        PyObject* result = ok ? Py_BuildValue("{sOsOsOsO}", "classify_block", classify, "find_string_special", find,
                                              "utf8_shape", shape, "find_not_whitespace", white)
                              : nullptr;
        for (PyObject* list : lists) Py_XDECREF(list);
        return result;
    });
}

// lead_pair_places on the 64 bytes at every offset of `bytes` (zeros beyond
// the end) for the pairs of the first two bytes of each of `leads` (bytes of
// two bytes or more), by every block type: {block: [mask at each offset]}.
PyObject* lead_pair_twins(PyObject*, PyObject* args) {
    const char* data;
    Py_ssize_t size;
    PyObject* leads;
    if (!PyArg_ParseTuple(args, "y#O!", &data, &size, &PyList_Type, &leads)) return nullptr;
    orvel::search::LeadPairs set;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(leads); ++i) {
        PyObject* lead = PyList_GET_ITEM(leads, i);
        if (!PyBytes_Check(lead) || PyBytes_GET_SIZE(lead) < 2) {
            PyErr_SetString(PyExc_ValueError, "each lead is bytes of two bytes at least");
            return nullptr;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(lead));
        set.add(bytes[0], bytes[1]);
    }
    std::string padded(data, static_cast<std::size_t>(size));
    padded.append(65, '\0');
    const auto* p = reinterpret_cast<const unsigned char*>(padded.data());
    return per_block(CompiledBlocks{}, [&]<class Block>() -> PyObject* {
        PyObject* out = PyList_New(size + 1);
        if (out == nullptr) return nullptr;
        const orvel::search::LeadLanes<Block> lanes(set);
        for (Py_ssize_t at = 0; at <= size; ++at) {
            PyObject* mask = PyLong_FromUnsignedLongLong(orvel::search::lead_pair_places<Block>(p + at, lanes));
            if (mask == nullptr) {
                Py_DECREF(out);
                return nullptr;
            }
            PyList_SET_ITEM(out, at, mask);
        }
        return out;
    });
}

}  // namespace

PyMethodDef orvel_testing_text_methods[] = {
    {"word_segments", word_segments, METH_O, "UAX #29 word segments of a str."},
    {"word_segments_ascii", word_segments_ascii, METH_O, "Word segments of an ASCII str by the ASCII rules."},
    {"scan_segments", scan_segments, METH_O,
     "(offset, segment, by ASCII rules) of the segments the scan of mixed text hands on."},
    {"tokenize", tokens_of<tokenize>, METH_O, "Tokens, ASCII segments by the ASCII rules."},
    {"tokenize_general", tokens_of<tokenize_general>, METH_O, "Tokens by the general rules alone."},
    {"scan_for_prefixes", scan_for_prefixes, METH_VARARGS,
     "(count, tokens handed on) of the scan that looks only for words starting like the wanted tokens."},
    {"lower", lower, METH_O, "Full Unicode lower-casing."},
    {"trim", trim, METH_O, "The str without leading and trailing White_Space."},
    {"property_bytes", property_bytes, METH_O, "A property of every code point, one byte each."},
    {"unicode_version", unicode_version, METH_NOARGS, "UCD version of the generated tables."},
    {"simd_kernels", simd_kernels, METH_NOARGS, "The 64-byte block the SIMD kernels take: 'sse2' or 'portable'."},
    {"simd_blocks", simd_blocks, METH_NOARGS, "The names of the 64-byte block types compiled in, the taken one first."},
    {"simd_twins", simd_twins, METH_O, "Every SIMD kernel on bytes by every block type: {block: {kernel: results}}."},
    {"lead_pair_twins", lead_pair_twins, METH_VARARGS,
     "{block: places} of the leading pairs of a list of bytes in the 64 bytes at every offset of bytes."},
    {nullptr, nullptr, 0, nullptr},
};
