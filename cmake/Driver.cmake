# Flags every piece of driver code is built with: freestanding, no exceptions, no RTTI, no
# thread-safe statics (no guard calls into a C++ runtime), warnings as errors.
set(BOOTLOGO_DRIVER_FLAGS
    -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-stack-protector
    -fno-asynchronous-unwind-tables -mno-red-zone
    -Wall -Wextra -Werror -Wno-unused-parameter)
# gcc would otherwise turn byte loops into calls of memcpy/memset, which the driver's own
# copies of them would then call recursively.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND BOOTLOGO_DRIVER_FLAGS -fno-tree-loop-distribute-patterns)
endif()

# The decoder's functions start on 64-byte boundaries, the processor's cache line and fetch
# window: where its hot loops fall then depends on the decoder alone, not on what the linker
# puts before it, so the driver image and the benchmark's copy of the same code run alike.
# Without it, code placement alone moved one picture's decode speed by a fifth.
set(BOOTLOGO_DECODER_FLAGS -falign-functions=64)

# A driver subsystem: an object library of every .cpp in the folder.
function(bootlogo_driver_subsystem name folder)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/driver/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_library(${name} OBJECT ${sources})
  target_compile_options(${name} PRIVATE ${BOOTLOGO_DRIVER_FLAGS} ${BOOTLOGO_DRIVER_EXTRA_FLAGS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/driver)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  set_property(GLOBAL APPEND PROPERTY BOOTLOGO_DRIVER_OBJECT_LIBRARIES ${name})
endfunction()

# The compiler-support routines (memcpy, memset) the images carry; never linked into host
# programs, whose C library has its own.
function(bootlogo_driver_runtime name)
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/driver/common/runtime/CompilerRuntime.cpp)
  target_compile_options(${name} PRIVATE ${BOOTLOGO_DRIVER_FLAGS} ${BOOTLOGO_DRIVER_EXTRA_FLAGS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/driver)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
