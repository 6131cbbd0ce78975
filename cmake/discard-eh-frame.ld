/* Added to the default linker script of the i686 Windows stub: the DWARF
   unwind tables that a few C runtime and libgcc helpers bring along are
   dropped. Nothing in the stub reads them (no exceptions, no C runtime
   start-up that would register them), and keeping them costs the image a
   512-byte section of its own. */
SECTIONS
{
  /DISCARD/ : { *(.eh_frame*) }
}
INSERT BEFORE .text;
