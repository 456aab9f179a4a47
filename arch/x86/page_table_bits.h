// Bits of a page-table entry at any level of the 4-level tables, as plain
// numbers that C++ and GNU as both read (Intel SDM vol3 4.5).
#pragma once

#define PTE_PRESENT 0x001   /* the entry maps or points somewhere */
#define PTE_WRITABLE 0x002  /* writes allowed */
#define PTE_USER 0x004      /* user-mode accesses allowed */
#define PTE_PAGE_SIZE 0x080 /* in a directory entry: maps a large page itself */
#define PTE_GLOBAL 0x100    /* in a large-page entry: kept across CR3 loads */
