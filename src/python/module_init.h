// How each native module comes into being. orvel_core, _orvel_index,
// _orvel_pack and the tests' _orvel_testing follow one policy:
//  - single-phase initialisation: the module object is made once per process,
//    and a second import returns that same object;
//  - a module belongs to the first interpreter that imports it, for the life of
//    the process: importing it into any other interpreter raises ImportError
//    ("<name> does not support sub-interpreters: ..."), and it stays usable in
//    its own;
//  - one PanicException in the process: orvel_core creates the class, and the
//    other modules import orvel_core before they are made and take its class,
//    so they belong to the interpreter orvel_core belongs to.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

namespace orvel::python {

// What orvel_core's module object carries, as its module state, for the other
// modules: they read it through the module object, so that orvel_core's
// namespace keeps exactly its seven functions. `layout` tells a module of this
// build from one of another build that would read the state differently.
struct SharedState {
    std::uint64_t layout;
    PyObject* panic_exception;  // borrowed: process_state holds the class
};
inline constexpr std::uint64_t kSharedStateLayout = 0x6f7276656c000001;  // "orvel", layout 1

// A module's creation: a new reference to its module object, or null with the
// interpreter's error set.
using CreateModule = PyObject* (*)();

// orvel_core's init; its module definition reserves a SharedState as module state.
PyObject* initialise_orvel_core(CreateModule create);

// The init of every other module, named `name`.
PyObject* initialise_module(const char* name, CreateModule create);

}  // namespace orvel::python
