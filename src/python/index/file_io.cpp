/*
 * Turns path arguments into filesystem paths and I/O failures into the OSError that the
 * interpreter's own calls raise. path_argument also hands back the os.fspath object so that errors
 * can name the file. raise_if_not_saved throws PythonErrorSet or InternalFailure for the call
 * guard to turn into a raised exception.
 */
#include "python/index/file_io.h"

#include <cerrno>
#include <string>

#include "python/guard.h"

namespace orvel::python {

// On success *fspath owns a new reference that the caller must release; on failure nothing is kept
// and an exception is set.
bool path_argument(PyObject* object, std::filesystem::path& path, PyObject** fspath) {
    PyObject* named = PyOS_FSPath(object);
    if (named == nullptr) return false;
#ifdef _WIN32
    PyObject* decoded = nullptr;
    if (!PyUnicode_FSDecoder(named, &decoded)) {
        Py_DECREF(named);
        return false;
    }
    wchar_t* wide = PyUnicode_AsWideCharString(decoded, nullptr);
    Py_DECREF(decoded);
    if (wide == nullptr) {
        Py_DECREF(named);
        return false;
    }
    path = std::filesystem::path(wide);
    PyMem_Free(wide);
#else
    PyObject* encoded = nullptr;
    if (!PyUnicode_FSConverter(named, &encoded)) {
        Py_DECREF(named);
        return false;
    }
    path = std::filesystem::path(std::string(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded))));
    Py_DECREF(encoded);
#endif
    *fspath = named;
    return true;
}

void set_io_error(const IoFailure& failure, PyObject* filename) {
    if (failure.not_regular) {
        // Calling OSError with an error number yields the subclass that number picks, so raising
        // it by its own type keeps that subclass.
        PyObject* error = PyObject_CallFunction(PyExc_OSError, "isO", failure.code, "Not a regular file", filename);
        if (error != nullptr) {
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error)), error);
            Py_DECREF(error);
        }
        return;
    }
#ifdef _WIN32
    if (failure.windows) {
        PyErr_SetExcFromWindowsErrWithFilenameObject(PyExc_OSError, failure.code, filename);
        return;
    }
#endif
    // PyErr_SetFromErrnoWithFilenameObject reads errno, so the failure's code is stored there
    // first.
    errno = failure.code;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename);
}

void raise_if_not_saved(const IoFailure& failure, const std::string& refusal, PyObject* filename) {
    if (failure) {
        set_io_error(failure, filename);
        throw PythonErrorSet{};
    }
    if (!refusal.empty())
        throw InternalFailure("MemoryIndex.save: the file written would not load (" + refusal +
                              "); the target was left as it was");
}

}  // namespace orvel::python
