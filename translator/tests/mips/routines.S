# Hand-written routines for the differential suite: unaligned accesses, the multiply results in
# hi, and likely branches.
    .set noreorder
    .set noat
    .text

    .globl unaligned_load
    .type unaligned_load, @function
unaligned_load:
    lwl   $v0, 0($a0)
    lwr   $v0, 3($a0)
    jr    $ra
    nop
    .size unaligned_load, .-unaligned_load

    .globl unaligned_store
    .type unaligned_store, @function
unaligned_store:
    swl   $a1, 0($a0)
    swr   $a1, 3($a0)
    jr    $ra
    nop
    .size unaligned_store, .-unaligned_store

    .globl mult_hi
    .type mult_hi, @function
mult_hi:
    mult  $a0, $a1
    mfhi  $v0
    mflo  $v1
    jr    $ra
    xor   $v0, $v0, $v1
    .size mult_hi, .-mult_hi

    .globl multu_hi
    .type multu_hi, @function
multu_hi:
    multu $a0, $a1
    mfhi  $v0
    jr    $ra
    nop
    .size multu_hi, .-multu_hi

# v0 = 3 * n, counting with a likely branch whose delay slot runs only when taken.
    .globl likely_count
    .type likely_count, @function
likely_count:
    move  $v0, $zero
1:  beql  $a0, $zero, 2f
    addiu $v0, $v0, 100
    addiu $v0, $v0, 3
    b     1b
    addiu $a0, $a0, -1
2:  jr    $ra
    addiu $v0, $v0, -100
    .size likely_count, .-likely_count
