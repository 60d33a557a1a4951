# Cross build of the driver into a PE32+ UEFI boot-service driver with Debian's clang-14
# and lld-14. Nothing is linked but the driver's own objects.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET x86_64-unknown-windows)
set(CMAKE_CXX_COMPILER_TARGET x86_64-unknown-windows)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(BOOTLOGO_LLD_LINK lld-link-14)
# The Generic system leaves CMake's Release flags empty, so the image's optimisation level is
# given here, with the other flags every driver object is compiled with.
set(BOOTLOGO_DRIVER_EXTRA_FLAGS --target=x86_64-unknown-windows -fshort-wchar -mno-stack-arg-probe -O2)
