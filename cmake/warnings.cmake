add_library(zv_warnings INTERFACE)
# Designated initializers leave defaulted members out on purpose.
target_compile_options(zv_warnings INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
