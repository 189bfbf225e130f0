#include "python/guard.h"

#include <cstdio>
#include <cstdlib>

#include "python/process_state.h"

namespace orvel::python {

void fail_api_call() { throw ApiCallFailed(); }

bool raise_out_of_memory(OutOfMemory out_of_memory) {
    if (out_of_memory == OutOfMemory::memory_error) {
        // The interpreter's own MemoryError when it raised one.
        if (!PyErr_Occurred()) PyErr_NoMemory();
        return true;
    }
    if (PyErr_Occurred()) PyErr_Print();
    return raise_panic("Python API call failed");
}

bool raise_panic(const char* message) {
    // The failure may have left an interpreter error pending; the panic replaces it.
    PyErr_Clear();
    // The class is there once the module is made; a failure while it is
    // being made is reported as the interpreter's own internal error.
    PyObject* type = process_state.panic_exception != nullptr ? process_state.panic_exception : PyExc_SystemError;
    Ref text(PyUnicode_FromString(message));
    if (!text) return false;
    PyErr_SetObject(type, text.get());
    return true;
}

void abort_uncaught_panic() {
    std::fputs("uncaught panic at ffi boundary\n", stderr);
    std::abort();
}

}  // namespace orvel::python
