add_library(zv_warnings INTERFACE)
# Designated initializers leave defaulted members out on purpose.
target_compile_options(zv_warnings INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
# In a batched build every source is included into the batch's file, so GCC
# takes a type of a source's anonymous namespace for one of a header's.
if(QUORVANE_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(zv_warnings INTERFACE -Wno-subobject-linkage)
endif()
