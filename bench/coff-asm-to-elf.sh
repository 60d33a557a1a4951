#!/bin/sh
# Turns the assembly clang emits for the firmware's PE/COFF target into assembly for the host's ELF assembler,
# instruction for instruction: only COFF symbol directives and section names change, and the external names
# (the decoder's entry and the driver's memory routines) take PREFIX so that they sit beside the host's own.
# usage: coff-asm-to-elf.sh PREFIX IN.s OUT.s
set -eu
prefix="$1"
sed -E -e '/^[[:space:]]*\.def[[:space:]]/d' -e '/^[[:space:]]*\.scl[[:space:]]/d' \
  -e '/^[[:space:]]*\.type[[:space:]]+[0-9]+/d' -e '/^[[:space:]]*\.endef/d' -e '/@feat\.00/d' \
  -e 's/^[[:space:]]*\.section[[:space:]]+\.rdata.*/\t.section .rodata/' \
  -e '/^[[:space:]]*\.section[[:space:]]+\.drectve/,$d' \
  -e 's/^[[:space:]]*\.section[[:space:]]+\.text.*/\t.text/' \
  -e '/^[[:space:]]*\.globl[[:space:]]+__(xmm|ymm|real)@/d' -e 's/__(xmm|ymm|real)@/__\1_/g' \
  -e "s/\\<(DecompressBuffer|FillBytesValueFirst|FillBytes|CopyBytes|memcpy|memset|memmove)\\>/${prefix}\\1/g" \
  "$2" >"$3"
# No executable stack, as for any host object.
printf '\t.section .note.GNU-stack,"",@progbits\n' >>"$3"
