/*
 * Fills each still-empty key slot with the interned str that ORVEL_DICT_KEYS names for it,
 * returning false at the first failure.
 */
#include "python/objects.h"

namespace orvel::python {

bool create_keys() {
    struct Name {
        PyObject** slot;
        const char* text;
    };
#define ORVEL_KEY_NAME(member, text) {&keys.member, text},
    const Name names[] = {ORVEL_DICT_KEYS(ORVEL_KEY_NAME)};
#undef ORVEL_KEY_NAME
    for (const Name& name : names) {
        // Slots that are already filled are kept, so a repeat call resumes where a failed one
        // stopped.
        if (*name.slot != nullptr) continue;
        *name.slot = PyUnicode_InternFromString(name.text);
        if (*name.slot == nullptr) return false;
    }
    return true;
}

}  // namespace orvel::python
