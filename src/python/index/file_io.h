// Paths and I/O failures of MemoryIndex.save and MemoryIndex.load as the
// interpreter knows them: the files themselves are index/disk_files.h's.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <filesystem>
#include <string>

#include "index/disk_files.h"

namespace orvel::python {

using index::IoFailure;

// The path a str, bytes or os.PathLike argument names; false with an exception set.
bool path_argument(PyObject* object, std::filesystem::path& path, PyObject** fspath);

// Raises OSError for `failure` as the interpreter's own calls raise it (the
// subclass that the error number picks, with the file name); a path that is
// not a regular file raises OSError(EINVAL, "Not a regular file", filename).
void set_io_error(const IoFailure& failure, PyObject* filename);

// Raises what a save_index_file that failed raises (OSError, as set_io_error),
// or one whose file would not load (PanicException: the writer is at fault);
// nothing when it saved.
void raise_if_not_saved(const IoFailure& failure, const std::string& refusal, PyObject* filename);

}  // namespace orvel::python
