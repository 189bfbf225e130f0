/*
 * Builds the _orvel_testing module from the per-area method tables of testing.h, merged into one
 * table that ends in a single zeroed entry, and creates it through initialise_module inside the
 * call guard.
 */
#include "python/testing/testing.h"

#include <vector>

#include "python/guard.h"
#include "python/module_init.h"

namespace {

std::vector<PyMethodDef> all_methods() {
    std::vector<PyMethodDef> methods;
    // Copying stops at each table's zeroed entry, so the areas' own terminators are left out and
    // one is appended after all of them.
    for (PyMethodDef* table : {orvel_testing_text_methods, orvel_testing_json_methods, orvel_testing_fault_methods,
                              orvel_testing_work_methods, orvel_testing_lock_methods, orvel_testing_file_methods})
        for (PyMethodDef* m = table; m->ml_name != nullptr; ++m) methods.push_back(*m);
    methods.push_back({nullptr, nullptr, 0, nullptr});
    return methods;
}

PyObject* create_module() {
    // Static because the interpreter keeps pointers into the definition and its method table,
    // which are built on the first call only.
    static std::vector<PyMethodDef> methods = all_methods();
    static PyModuleDef definition = {
        PyModuleDef_HEAD_INIT, "_orvel_testing", "Internals of orvel_core, for its tests only.", 0,
        methods.data(),        nullptr,          nullptr,                                         nullptr,
        nullptr,
    };
    return PyModule_Create(&definition);
}

}  // namespace

PyMODINIT_FUNC PyInit__orvel_testing(void) {
    return orvel::python::guarded(
        [] { return orvel::python::initialise_module("_orvel_testing", create_module); });
}
