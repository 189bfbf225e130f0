// _orvel_pack: the pack rules' findings as records, for the command line (rule
// id, field path, message, and where in the text the offending value is), and
// what the memories reader of bm25_search_json does with a text (the defaults
// it takes, where it stops) as data. A private module of its own, so that
// orvel_core keeps exactly its seven functions; it reads and judges a pack as
// validate_pack does, composes the same messages from the same rule table, and
// reads memories with the search's own reader.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/json_error.h"
#include "pack/pack.h"
#include "search/search.h"
#include "python/binder.h"
#include "python/guard.h"
#include "python/module_init.h"

namespace orvel::python {
namespace {

Ref str_of(std::string_view text) {
    return Ref(created(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()))));
}

enum Function { kRules, kFindings, kMemoryDefaults };

constinit Signature signatures[] = {
    {"rules", ""},
    {"findings", "text, /"},
    {"memory_defaults", "text, /"},
};

// ReadError(ValueError): a text the reader stops in. str() is the function's
// message; `reason` is the reader's message alone, `line` and `column` where it
// stopped (as the message counts them), `offset` the byte offset.
PyObject* read_error_type = nullptr;

Ref int_of(std::size_t value) { return Ref(created(PyLong_FromSize_t(value))); }

void set_attribute(PyObject* object, const char* name, const Ref& value) {
    if (PyObject_SetAttrString(object, name, value.get()) < 0) throw PythonErrorSet{};
}

// Raises ReadError for `error` in `text`, its message "<prefix><error at line L column C>".
PyObject* raise_read_error(std::string_view prefix, const json::JsonError& error, std::string_view text) {
    const json::TextPosition at = json::position_of(text, error.offset);
    const std::string message = std::string(prefix) + error.to_text(text);
    Ref raised(created(PyObject_CallOneArg(read_error_type, str_of(message).get())));
    set_attribute(raised.get(), "reason", str_of(error.message));
    set_attribute(raised.get(), "line", int_of(at.line));
    set_attribute(raised.get(), "column", int_of(at.column));
    set_attribute(raised.get(), "offset", int_of(error.offset));
    PyErr_SetObject(read_error_type, raised.get());
    return nullptr;
}

const char* severity_name(pack::Severity severity) { return severity == pack::Severity::Error ? "error" : "warning"; }

// rules() -> ((id, severity, path, message template, meaning), ...) in the rules' order.
PyObject* rules(PyObject*, PyObject*) {
    return guarded([] {
        Ref rows(created(PyTuple_New(static_cast<Py_ssize_t>(pack::kPackRules.size()))));
        for (std::size_t i = 0; i < pack::kPackRules.size(); ++i) {
            const pack::PackRuleRow& rule = pack::kPackRules[i];
            Ref row(created(Py_BuildValue("(s#ss#s#s#)", rule.id.data(), static_cast<Py_ssize_t>(rule.id.size()),
                                          severity_name(rule.severity), rule.path.data(),
                                          static_cast<Py_ssize_t>(rule.path.size()), rule.message.data(),
                                          static_cast<Py_ssize_t>(rule.message.size()), rule.meaning.data(),
                                          static_cast<Py_ssize_t>(rule.meaning.size()))));
            PyTuple_SET_ITEM(rows.get(), static_cast<Py_ssize_t>(i), row.release());
        }
        return rows.release();
    });
}

// findings(text) -> (memory count, [(rule id, path, message, line, column), ...])
// in the order the rules find them; line and column (as the reader counts
// them, just past the value's first byte) are None for a finding without a
// place in the text. Raises ReadError "Invalid pack JSON: ..." as validate_pack
// raises ValueError.
PyObject* findings(PyObject*, PyObject* argument) {
    return guarded([&]() -> PyObject* {
        std::string_view text;
        if (!convert_text(argument, signatures[kFindings].parameter_name(0), text)) return nullptr;

        json::Outcome<pack::PackView> read = pack::read_pack_view(text);
        if (!read.ok()) return raise_read_error("Invalid pack JSON: ", read.error(), text);
        const pack::PackView& view = read.value();
        const std::vector<pack::PackFinding> found = pack::pack_findings(view);

        std::vector<std::size_t> offsets;
        offsets.reserve(found.size());
        for (const pack::PackFinding& finding : found)
            offsets.push_back(finding.offset == pack::kNoPlace ? 0 : finding.offset + 1);
        const std::vector<json::TextPosition> positions = json::positions_of(text, offsets);

        Ref records(created(PyList_New(static_cast<Py_ssize_t>(found.size()))));
        for (std::size_t i = 0; i < found.size(); ++i) {
            const pack::PackFinding& finding = found[i];
            const std::string path = pack::finding_path(finding);
            const std::string message = pack::finding_message(finding);
            const std::string_view id = finding.row().id;
            Ref record = finding.offset == pack::kNoPlace
                             ? Ref(created(Py_BuildValue("(s#s#s#OO)", id.data(), static_cast<Py_ssize_t>(id.size()),
                                                         path.data(), static_cast<Py_ssize_t>(path.size()),
                                                         message.data(), static_cast<Py_ssize_t>(message.size()),
                                                         Py_None, Py_None)))
                             : Ref(created(Py_BuildValue("(s#s#s#nn)", id.data(), static_cast<Py_ssize_t>(id.size()),
                                                         path.data(), static_cast<Py_ssize_t>(path.size()),
                                                         message.data(), static_cast<Py_ssize_t>(message.size()),
                                                         static_cast<Py_ssize_t>(positions[i].line),
                                                         static_cast<Py_ssize_t>(positions[i].column))));
            PyList_SET_ITEM(records.get(), static_cast<Py_ssize_t>(i), record.release());
        }
        return created(Py_BuildValue("(nO)", static_cast<Py_ssize_t>(view.memories.size()), records.get()));
    });
}

// memory_defaults(text) -> {"memories": n, "notObjects": n, "noId": n, "noContent": n,
// "loadedCount": n, "referencedCount": n}: how many memories bm25_search_json's
// reader gives each kind of default (search.h: MemoryDefaults). Raises ReadError
// "Invalid memories JSON: ..." as bm25_search_json raises ValueError.
PyObject* memory_defaults(PyObject*, PyObject* argument) {
    return guarded([&]() -> PyObject* {
        std::string_view text;
        if (!convert_text(argument, signatures[kMemoryDefaults].parameter_name(0), text)) return nullptr;
        json::Outcome<search::MemoryDefaults> read = search::count_memory_defaults(text);
        if (!read.ok()) return raise_read_error("Invalid memories JSON: ", read.error(), text);
        const search::MemoryDefaults& counts = read.value();
        Ref result(created(PyDict_New()));
        const std::pair<const char*, std::size_t> items[] = {
            {"memories", counts.memories},         {"notObjects", counts.not_objects},
            {"noId", counts.no_id},                {"noContent", counts.no_content},
            {"loadedCount", counts.loaded_count},  {"referencedCount", counts.referenced_count},
        };
        for (const auto& [key, count] : items)
            if (PyDict_SetItemString(result.get(), key, int_of(count).get()) < 0) throw PythonErrorSet{};
        return result.release();
    });
}

MethodTable methods(MethodTable::Of::Module, {
    {signatures[kRules], rules, METH_NOARGS},
    {signatures[kFindings], findings, METH_O},
    {signatures[kMemoryDefaults], memory_defaults, METH_O},
});

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "_orvel_pack", "", 0, methods.terminated(), nullptr, nullptr, nullptr, nullptr,
};

PyObject* create_module() {
    Ref module(PyModule_Create(&definition));
    if (!module) return nullptr;
    if (read_error_type == nullptr) {
        Ref attributes(PyDict_New());
        if (!attributes) return nullptr;
        const Ref empty(PyUnicode_FromString("")), zero(PyLong_FromLong(0));
        if (!empty || !zero) return nullptr;
        for (const char* name : {"line", "column", "offset"})
            if (PyDict_SetItemString(attributes.get(), name, zero.get()) < 0) return nullptr;
        if (PyDict_SetItemString(attributes.get(), "reason", empty.get()) < 0) return nullptr;
        read_error_type = PyErr_NewExceptionWithDoc(
            "_orvel_pack.ReadError",
            "A text the JSON reader stops in: str() is the function's message; reason is\n"
            "the reader's message alone, line and column where it stopped, offset in bytes.",
            PyExc_ValueError, attributes.get());
        if (read_error_type == nullptr) return nullptr;
    }
    if (PyModule_AddObjectRef(module.get(), "ReadError", read_error_type) < 0) return nullptr;
    return module.release();
}

}  // namespace
}  // namespace orvel::python

PyMODINIT_FUNC PyInit__orvel_pack(void) {
    return orvel::python::guarded(
        [] { return orvel::python::initialise_module("_orvel_pack", orvel::python::create_module); });
}
