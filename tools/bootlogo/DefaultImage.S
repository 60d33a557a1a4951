/* The built-in default flash image, made at build time by make-default-image. */
    .section .rodata
    .balign 16
    .globl bootlogo_default_flash_begin
    .globl bootlogo_default_flash_end
bootlogo_default_flash_begin:
    .incbin DEFAULT_FLASH_PATH
bootlogo_default_flash_end:
    .section .note.GNU-stack,"",@progbits
