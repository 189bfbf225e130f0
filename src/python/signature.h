// A native callable's parameters, written once as Python writes them, and
// what is made from them: the binder's rules (binder.h) and the text
// signature that inspect.signature reads from the callable's doc.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::python {

inline constexpr std::size_t kMostParameters = 5;
inline constexpr std::size_t kLongestParameterName = 23;

enum class ParameterKind : unsigned char { PositionalOnly, PositionalOrKeyword, KeywordOnly };

struct Parameter {
    std::array<char, kLongestParameterName + 1> name{};  // NUL-terminated, for the interpreter's C API
    // The default as the signature shows it; empty for a required parameter.
    std::string_view default_text;
    ParameterKind kind = ParameterKind::PositionalOrKeyword;
};

// Read from a parameter list in Python's own notation, e.g.
//     {"search", "query, top=None, *, stats=None, offset=None, among=None"}
// with "/" after the positional-only parameters and "*" before the keyword-only
// ones; a default is its text (a literal without commas). The list is read at
// compile time, and one the binder cannot honour does not compile: required
// parameters must come before every optional one, so that "the first
// `required`" and "the first `positional`" describe it.
struct Signature {
    consteval Signature(const char* callable_name, std::string_view list) : name(callable_name) {
        ParameterKind kind = ParameterKind::PositionalOrKeyword;
        bool optional_seen = false;
        while (!list.empty()) {
            const std::size_t comma = list.find(',');
            const std::string_view item = trim(list.substr(0, comma));
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            if (item == "/") {
                if (kind != ParameterKind::PositionalOrKeyword || positional_only > 0 || count == 0)
                    throw "'/' must follow the first parameters, once, before '*'";
                positional_only = count;
                for (std::size_t i = 0; i < count; ++i) parameters[i].kind = ParameterKind::PositionalOnly;
                continue;
            }
            if (item == "*") {
                if (kind == ParameterKind::KeywordOnly) throw "'*' given twice";
                kind = ParameterKind::KeywordOnly;
                continue;
            }
            if (count == kMostParameters) throw "more parameters than kMostParameters";
            Parameter& parameter = parameters[count++];
            const std::size_t equals = item.find('=');
            const std::string_view parameter_name = trim(item.substr(0, equals));
            if (equals != std::string_view::npos) parameter.default_text = trim(item.substr(equals + 1));
            if (parameter_name.empty() || parameter_name.size() > kLongestParameterName)
                throw "a parameter name is empty or longer than kLongestParameterName";
            for (std::size_t i = 0; i < parameter_name.size(); ++i) {
                const char c = parameter_name[i];
                const bool letter = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                if (!letter && !(i > 0 && c >= '0' && c <= '9')) throw "a parameter name is not an identifier";
                parameter.name[i] = c;
            }
            parameter.kind = kind;
            if (equals != std::string_view::npos && parameter.default_text.empty()) throw "'=' without a default";
            if (parameter.default_text.empty()) {
                if (optional_seen) throw "a required parameter after an optional one";
                ++required;
            } else {
                optional_seen = true;
            }
            if (kind != ParameterKind::KeywordOnly) ++positional;
        }
        if (kind == ParameterKind::KeywordOnly && (count == 0 || parameters[count - 1].kind != ParameterKind::KeywordOnly))
            throw "'*' with no keyword-only parameter after it";
    }

    const char* parameter_name(std::size_t index) const { return parameters[index].name.data(); }

    const char* name;
    std::array<Parameter, kMostParameters> parameters{};
    std::size_t count = 0;
    std::size_t required = 0;         // the first `required` must be given
    std::size_t positional = 0;       // the first `positional` may be given by position
    std::size_t positional_only = 0;  // the first `positional_only` may not be given by keyword
    // The names of the parameters that may be given by keyword as interned
    // str, filled once by intern_parameter_names (binder.h), so that a keyword
    // usually matches by identity before any comparison.
    std::array<PyObject*, kMostParameters> interned{};

  private:
    static constexpr std::string_view trim(std::string_view text) {
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        return text;
    }
};

// "name(parameters)\n--\n\n" and then `summary`: a doc from which the
// interpreter takes the callable's __text_signature__ and, when `summary` is
// not empty, its __doc__. `receiver` is "$self" or "$type" for a method, empty
// for a function or a type's constructor.
inline std::string signature_doc(const Signature& signature, std::string_view receiver, std::string_view summary) {
    std::string doc = signature.name;
    doc += '(';
    doc += receiver;
    for (std::size_t i = 0; i < signature.count; ++i) {
        const Parameter& parameter = signature.parameters[i];
        if (i > 0 || !receiver.empty()) doc += ", ";
        const bool first_keyword_only = parameter.kind == ParameterKind::KeywordOnly &&
                                        (i == 0 || signature.parameters[i - 1].kind != ParameterKind::KeywordOnly);
        if (first_keyword_only) doc += "*, ";
        doc += parameter.name.data();
        if (!parameter.default_text.empty()) {
            doc += '=';
            doc += parameter.default_text;
        }
        if (i + 1 == signature.positional_only) doc += ", /";
    }
    doc += ")\n--\n\n";
    doc += summary;
    return doc;
}

// A module's or a type's method table, each entry's name and text signature
// taken from its Signature. Made when the library is loaded, before the
// module is created, and kept for the life of the process: the interpreter's
// function objects point into it. A method's receiver in the text signature
// follows its flags: "$type" for METH_CLASS, none for METH_STATIC.
class MethodTable {
  public:
    enum class Of { Module, Type };
    struct Entry {
        const Signature& signature;
        PyCFunction function;
        int flags;
        std::string_view summary = {};
    };

    MethodTable(Of owner, std::initializer_list<Entry> entries) {
        docs_.reserve(entries.size());
        for (const Entry& entry : entries)
            docs_.push_back(signature_doc(entry.signature, receiver(owner, entry.flags), entry.summary));
        definitions_.reserve(entries.size() + 1);
        std::size_t at = 0;
        for (const Entry& entry : entries)
            definitions_.push_back({entry.signature.name, entry.function, entry.flags, docs_[at++].c_str()});
        definitions_.push_back({nullptr, nullptr, 0, nullptr});
    }
    MethodTable(const MethodTable&) = delete;
    MethodTable& operator=(const MethodTable&) = delete;

    // The table with the empty entry that ends it, as PyModuleDef and Py_tp_methods take it.
    PyMethodDef* terminated() { return definitions_.data(); }
    // The entries alone.
    std::span<PyMethodDef> entries() { return {definitions_.data(), definitions_.size() - 1}; }

  private:
    static std::string_view receiver(Of owner, int flags) {
        if (owner == Of::Module || (flags & METH_STATIC) != 0) return {};
        return (flags & METH_CLASS) != 0 ? "$type" : "$self";
    }

    std::vector<std::string> docs_;
    std::vector<PyMethodDef> definitions_;
};

}  // namespace orvel::python
