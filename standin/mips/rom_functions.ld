/* Each routine of rom_functions.c at its guest address. */
ENTRY(score_step)
SECTIONS
{
  . = 0x00207000;
  .text.score : { *(.text.score) }
  . = 0x00207100;
  .text.mix : { *(.text.mix) }
  /DISCARD/ : { *(.comment) *(.pdr) *(.gnu.attributes) *(.note*) *(.MIPS.abiflags) *(.reginfo) *(.text) *(.data) *(.bss) }
}
