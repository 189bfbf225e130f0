// The definitions of the binding's process-wide state (process_state.h).
#include "python/process_state.h"

#include "python/objects.h"
#include "python/strs.h"

namespace orvel::python {

ProcessState process_state;
Keys keys;
PyObject** shared_character_pages[(kLastSharedCharacter + 1) / 256];

}  // namespace orvel::python
