# The sources of the pure C++ core, from the directories that cmake/core_dirs.txt
# lists (the Makefile's check-mingw reads that list too):
#   ORVEL_CORE_SOURCES       every .cpp under them but src/testing: the core library
#   ORVEL_REFERENCE_SOURCES  src/testing's: reference code for the tests and fuzz harnesses
get_filename_component(orvel_src "${CMAKE_CURRENT_LIST_DIR}/../src" ABSOLUTE)
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/core_dirs.txt" orvel_core_dirs REGEX "^[a-z]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/core_dirs.txt")
list(REMOVE_ITEM orvel_core_dirs testing)
list(TRANSFORM orvel_core_dirs PREPEND "${orvel_src}/" OUTPUT_VARIABLE orvel_core_globs)
list(TRANSFORM orvel_core_globs APPEND "/*.cpp")
file(GLOB_RECURSE ORVEL_CORE_SOURCES CONFIGURE_DEPENDS ${orvel_core_globs})
file(GLOB_RECURSE ORVEL_REFERENCE_SOURCES CONFIGURE_DEPENDS "${orvel_src}/testing/*.cpp")
