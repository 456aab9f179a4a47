# The entries of the pm_part.

# The firmware entries at 0x210 and 0x390 are the UEFI stub's (uefi/).
add_stage_objects(extraction_entries_long64 long64
    ${CMAKE_CURRENT_SOURCE_DIR}/entry_32bit.S
    ${CMAKE_CURRENT_SOURCE_DIR}/entry_64bit.S)
