// orvel_core's module object: its seven functions, listed in __all__, made
// once per process under the policy that every native module of the
// distribution follows (module_init.h).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "python/functions.h"
#include "python/guard.h"
#include "python/module_init.h"

namespace orvel::python {
namespace {

// The module state is sized as a SharedState, which share_state and other modules check through
// m_size; no method table is given, so add_functions attaches each function itself.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "orvel_core", "", sizeof(SharedState), nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Appends `name` to the module's __all__, creating the list when it does not exist yet.
bool append_to_all(PyObject* module, PyObject* name) {
    // Interned once per process and reused by every call.
    static PyObject* all_key = PyUnicode_InternFromString("__all__");
    if (all_key == nullptr) return false;
    Ref all(PyObject_GetAttr(module, all_key));
    // Only a missing attribute starts a new empty list; any other lookup error propagates.
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        all = Ref(PyList_New(0));
        if (!all || PyObject_SetAttr(module, all_key, all.get()) < 0) return false;
    }
    // A non-list __all__ is refused rather than appended to.
    if (!PyList_Check(all.get())) {
        PyErr_SetString(PyExc_TypeError, "orvel_core.__all__ must be a list");
        return false;
    }
    return PyList_Append(all.get(), name) == 0;
}

bool add_functions(PyObject* module) {
    static PyObject* name_key = PyUnicode_InternFromString("__name__");
    if (name_key == nullptr) return false;
    Ref module_name(PyModule_GetNameObject(module));
    if (!module_name) return false;
    // Each function is bound to the module as its self, with the module's name as its __module__,
    // and its name goes into __all__ before it becomes an attribute, so __all__ follows table
    // order.
    for (PyMethodDef& definition : function_table()) {
        Ref function(PyCMethod_New(&definition, module, module_name.get(), nullptr));
        if (!function) return false;
        Ref name(PyObject_GetAttr(function.get(), name_key));
        if (!name) return false;
        if (!PyUnicode_Check(name.get())) {
            PyErr_SetString(PyExc_TypeError, "a function's __name__ must be a str");
            return false;
        }
        if (!append_to_all(module, name.get())) return false;
        if (PyObject_SetAttr(module, name.get(), function.get()) < 0) return false;
    }
    return true;
}

PyObject* create_module() {
    if (!prepare_function_table()) return nullptr;
    Ref module(PyModule_Create2(&module_definition, 1013));
    // On failure the Ref drops the partly filled module, and null goes back with the error set.
    if (!module || !add_functions(module.get())) return nullptr;
    return module.release();
}

}  // namespace
}  // namespace orvel::python

PyMODINIT_FUNC PyInit_orvel_core(void) {
    // Only the first import in the bound interpreter calls create_module; later imports get the
    // stored module.
    return orvel::python::guarded([] { return orvel::python::initialise_orvel_core(orvel::python::create_module); });
}
