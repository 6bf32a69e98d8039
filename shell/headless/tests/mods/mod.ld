/* Layout of the headless run's MIPS mods: code and read-only data in one section, then data and
   zero-filled data; the loader places each section in the mod area. */
SECTIONS
{
  . = 0x81000000;
  .text : { *(.text .text.*) *(.rodata .rodata.*) }
  . = ALIGN(16);
  .data : { *(.data .data.* .sdata .sdata.*) }
  . = ALIGN(16);
  .bss : { *(.bss .bss.* .sbss .sbss.* COMMON) }
  /DISCARD/ : { *(.comment) *(.pdr) *(.gnu.attributes) *(.note*) *(.MIPS.abiflags) *(.reginfo) }
}
