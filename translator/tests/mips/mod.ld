/* Layout of the test mods: code and read-only data share one section, so the jump tables that
   the compiler places in read-only data keep their place relative to the code. */
ENTRY(run_all)
SECTIONS
{
  . = 0x81000000;
  .text : { *(.text .text.*) *(.rodata .rodata.*) }
  . = ALIGN(16);
  .data : { *(.data .data.* .sdata .sdata.*) }
  . = ALIGN(16);
  .bss : { *(.bss .bss.* .sbss .sbss.* COMMON) }
  /DISCARD/ : { *(.comment) *(.pdr) *(.gnu.attributes) *(.note*) }
}
