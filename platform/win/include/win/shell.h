// Shell: opening documents and addresses, and revealing files in the file manager.
#pragma once

#include "win/show_commands.h"
#include "win/types.h"

#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

// Opens `file` (a document, folder, address or program) with the verb "open" (or none).
// Success is a result greater than 32.
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters,
                        LPCWSTR directory, INT show_command);

// Shell item lists: here an item is an absolute file-system path.
struct ITEMIDLIST;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
using PCUITEMID_CHILD = const ITEMIDLIST*;
using PCUITEMID_CHILD_ARRAY = const PCUITEMID_CHILD*;

// Null when the path does not exist.
PIDLIST_ABSOLUTE ILCreateFromPathW(PCWSTR path);
void ILFree(PIDLIST_ABSOLUTE list);
// Opens the folder of `folder` with the item selected (`count` 0) or with the given children.
HRESULT SHOpenFolderAndSelectItems(PCIDLIST_ABSOLUTE folder, UINT count,
                                   PCUITEMID_CHILD_ARRAY items, DWORD flags);
