// The index's file saving under a faulty writer: save_index_bytes(path, data)
// saves `data` as MemoryIndex.save saves an index's file (save_index_file, the
// same code), so that the tests can hand it bytes that would not load.
#include <string>
#include <string_view>

#include "python/guard.h"
#include "python/index/file_io.h"
#include "python/testing/testing.h"

namespace {

using namespace orvel::python;

PyObject* save_index_bytes(PyObject*, PyObject* args) {
    PyObject* path_object = nullptr;
    Py_buffer data;
    if (!PyArg_ParseTuple(args, "Oy*", &path_object, &data)) return nullptr;
    struct Release {
        Py_buffer& view;
        ~Release() { PyBuffer_Release(&view); }
    } release{data};
    return guarded([&] {
        std::filesystem::path path;
        PyObject* named = nullptr;
        if (!path_argument(path_object, path, &named)) throw PythonErrorSet{};
        Ref filename(named);
        const std::string_view bytes(static_cast<const char*>(data.buf), static_cast<std::size_t>(data.len));
        std::string refusal;
        const IoFailure failure = orvel::index::save_index_file(
            path, [&](const std::function<void(std::string_view)>& sink) { sink(bytes); }, refusal);
        raise_if_not_saved(failure, refusal, filename.get());
        return Py_NewRef(Py_None);
    });
}

}  // namespace

PyMethodDef orvel_testing_file_methods[] = {
    {"save_index_bytes", save_index_bytes, METH_VARARGS,
     "save_index_bytes(path, data): data saved as MemoryIndex.save saves a file, checked likewise."},
    {nullptr, nullptr, 0, nullptr},
};
