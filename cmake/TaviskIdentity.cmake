# Product identity, fixed at build time. Everything that names the product,
# the bundle or the kernel's exported functions reads these variables.

set(TAVISK_BUNDLE_ID "com.quarnmusic.tavisk")
set(TAVISK_PRODUCT_NAME "Tavisk")
set(TAVISK_VENDOR "Quarn Music")
set(TAVISK_VERSION_TEXT "${PROJECT_VERSION}")

set(TAVISK_BUILD_TAG "5c3e9a71d0b4" CACHE STRING
    "12 lower-case hexadecimal digits that tag the kernel's exported function names")
if(NOT TAVISK_BUILD_TAG MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
  message(FATAL_ERROR "TAVISK_BUILD_TAG must be 12 lower-case hexadecimal digits, got '${TAVISK_BUILD_TAG}'")
endif()

# The kernel's operations, in the order of its C interface. The exported name
# of each is TAVISK_KERNEL_SYMBOL_PREFIX followed by the operation.
set(TAVISK_KERNEL_OPERATIONS
    runtime_init set_panic_sink collect abi_version create input_view
    output_view push_event process reset destroy event_output_count
    event_output_frame event_output_kind event_output_a event_output_b)

string(REPLACE "." "_" _tavisk_id_underscored "${TAVISK_BUNDLE_ID}")
set(TAVISK_KERNEL_SYMBOL_PREFIX "mlpr_${_tavisk_id_underscored}_${TAVISK_BUILD_TAG}_")

set(TAVISK_KERNEL_SYMBOLS "")
foreach(op IN LISTS TAVISK_KERNEL_OPERATIONS)
  list(APPEND TAVISK_KERNEL_SYMBOLS "${TAVISK_KERNEL_SYMBOL_PREFIX}${op}")
endforeach()
