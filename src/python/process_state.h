// What the binding keeps for the life of the process, declared in one place.
// Each native module (orvel_core, _orvel_index, _orvel_pack and the tests'
// _orvel_testing) is a shared object with its own copy of these, and every
// object in them belongs to the one interpreter the module is bound to
// (module_init.h), which no other interpreter ever reaches. The interned keys
// of the result dictionaries (objects.h), the shared one-character strs
// (strs.h) and the parameter names interned into the binder's tables are the
// other process-wide objects; they are defined in process_state.cpp too.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdint>

namespace orvel::python {

struct ProcessState {
    // The interpreter the module belongs to (-1 until its first import) and
    // the module object that a second import returns.
    std::atomic<std::int64_t> interpreter{-1};
    PyObject* module = nullptr;
    // The call guard's PanicException: orvel_core's own class, which the other
    // modules take from it, so that there is one such class in the process.
    PyObject* panic_exception = nullptr;
    // collections.abc.Mapping, looked up on first need.
    PyObject* mapping_type = nullptr;
};

extern ProcessState process_state;

}  // namespace orvel::python
