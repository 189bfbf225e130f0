#include "python/module_init.h"

#include <cstring>

#include "python/guard.h"
#include "python/process_state.h"

namespace orvel::python {
namespace {

const char kCoreName[] = "orvel_core";

// Takes the current interpreter's id; raises ImportError and returns false
// when the module already belongs to another interpreter.
bool refuse_other_interpreter(const char* name, std::int64_t& current) {
    current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (current == -1) return false;
    const std::int64_t bound = process_state.interpreter.load();
    if (bound == -1 || bound == current) return true;
    PyErr_Format(PyExc_ImportError,
                 "%s does not support sub-interpreters: it is already loaded in another interpreter", name);
    return false;
}

// Makes the module once, in the interpreter the module will then belong to:
// `prepare` before it is created, `finish` (if any) after.
PyObject* initialise_once(const char* name, bool (*prepare)(), CreateModule create, bool (*finish)(PyObject*)) {
    std::int64_t current = -1;
    if (!refuse_other_interpreter(name, current)) return nullptr;
    if (process_state.module != nullptr) return Py_NewRef(process_state.module);
    if (!prepare()) return nullptr;
    Ref module(create());
    if (!module) return nullptr;
#ifdef Py_GIL_DISABLED
    // Calls rely on the interpreter lock: a free-threaded interpreter turns it
    // back on when it imports the module.
    if (PyUnstable_Module_SetGIL(module.get(), Py_MOD_GIL_USED) < 0) return nullptr;
#endif
    if (finish != nullptr && !finish(module.get())) return nullptr;
    // Single-phase modules are refused by interpreters with a lock of their
    // own, and those that share the main one's lock import one at a time: the
    // module cannot have been bound elsewhere since the check above.
    process_state.interpreter.store(current);
    process_state.module = Py_NewRef(module.get());
    return module.release();
}

bool create_panic_exception() {
    if (process_state.panic_exception != nullptr) return true;
    process_state.panic_exception = PyErr_NewExceptionWithDoc(
        "orvel_core.PanicException",
        "Reports an internal failure of native code in orvel_core.\n\n"
        "Like SystemExit, it derives from BaseException, so that an ordinary\n"
        "`except Exception` does not swallow it and it normally propagates to the top.",
        PyExc_BaseException, nullptr);
    return process_state.panic_exception != nullptr;
}

// Imports orvel_core (which refuses an interpreter it does not belong to) and
// takes its PanicException.
bool take_panic_exception_of_orvel_core() {
    if (process_state.panic_exception != nullptr) return true;
    Ref core(PyImport_ImportModule(kCoreName));
    if (!core) return false;
    PyModuleDef* definition = PyModule_Check(core.get()) ? PyModule_GetDef(core.get()) : nullptr;
    const auto* shared = definition != nullptr && std::strcmp(definition->m_name, kCoreName) == 0 &&
                                 definition->m_size == static_cast<Py_ssize_t>(sizeof(SharedState))
                             ? static_cast<const SharedState*>(PyModule_GetState(core.get()))
                             : nullptr;
    if (shared == nullptr || shared->layout != kSharedStateLayout || shared->panic_exception == nullptr) {
        PyErr_SetString(PyExc_ImportError, "orvel_core comes from another build than this module");
        return false;
    }
    process_state.panic_exception = Py_NewRef(shared->panic_exception);
    return true;
}

// Fills orvel_core's module state with what the other modules take from it.
bool share_state(PyObject* module) {
    PyModuleDef* definition = PyModule_GetDef(module);
    if (definition == nullptr || definition->m_size != static_cast<Py_ssize_t>(sizeof(SharedState))) {
        PyErr_SetString(PyExc_SystemError, "orvel_core's module state is not its shared state");
        return false;
    }
    auto* shared = static_cast<SharedState*>(PyModule_GetState(module));
    shared->layout = kSharedStateLayout;
    shared->panic_exception = process_state.panic_exception;
    return true;
}

}  // namespace

PyObject* initialise_orvel_core(CreateModule create) {
    return initialise_once(kCoreName, create_panic_exception, create, share_state);
}

PyObject* initialise_module(const char* name, CreateModule create) {
    return initialise_once(name, take_panic_exception_of_orvel_core, create, nullptr);
}

}  // namespace orvel::python
