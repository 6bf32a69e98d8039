# Entry of the emulator-side programs: call harness_main and exit with its result.
    .set noreorder
    .text
    .globl __start
    .type __start, @function
__start:
    jal   harness_main
    nop
    move  $a0, $v0
    li    $v0, 4001
    syscall
    .size __start, .-__start
