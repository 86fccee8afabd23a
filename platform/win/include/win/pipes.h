// Named pipes of the Windows stand-in: "\\.\pipe\<name>" is a Unix sequenced-packet socket (it
// keeps message boundaries) in a folder of the user (ORVIK_PIPE_DIR, by default "orvik-pipes" in
// the runtime folder). Clients open it with CreateFileW; ReadFile and WriteFile move one message.
#pragma once

#include "win/error.h"
#include "win/types.h"

#ifndef ERROR_PIPE_BUSY
#define ERROR_PIPE_BUSY 231L
#endif
#ifndef ERROR_PIPE_NOT_CONNECTED
#define ERROR_PIPE_NOT_CONNECTED 233L
#endif

#define PIPE_ACCESS_INBOUND 0x00000001
#define PIPE_ACCESS_OUTBOUND 0x00000002
#define PIPE_ACCESS_DUPLEX 0x00000003
#define PIPE_TYPE_BYTE 0x00000000
#define PIPE_TYPE_MESSAGE 0x00000004
#define PIPE_READMODE_BYTE 0x00000000
#define PIPE_READMODE_MESSAGE 0x00000002
#define PIPE_WAIT 0x00000000
#define PIPE_REJECT_REMOTE_CLIENTS 0x00000008
#define PIPE_UNLIMITED_INSTANCES 255

using PSECURITY_DESCRIPTOR = void*;
#define SDDL_REVISION_1 1
using HLOCAL = void*;
using PULONG = ULONG*;

// One instance only (a second instance of a name that is being served fails with
// ERROR_PIPE_BUSY). The security descriptor sets the socket's mode: read and write for everyone
// when it grants interactive users ("IU") access, the owner only otherwise.
HANDLE CreateNamedPipeW(LPCWSTR lpName, DWORD dwOpenMode, DWORD dwPipeMode, DWORD nMaxInstances, DWORD nOutBufferSize,
                        DWORD nInBufferSize, DWORD nDefaultTimeOut, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// Waits for a client; FALSE with ERROR_PIPE_CONNECTED when one connected before the call.
BOOL ConnectNamedPipe(HANDLE hNamedPipe, LPOVERLAPPED lpOverlapped);
BOOL DisconnectNamedPipe(HANDLE hNamedPipe);
BOOL GetNamedPipeClientProcessId(HANDLE Pipe, PULONG ClientProcessId);

// Keeps the descriptor's text; freed with LocalFree.
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR StringSecurityDescriptor, DWORD StringSDRevision,
                                                          PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                          PULONG SecurityDescriptorSize);
HLOCAL LocalFree(HLOCAL hMem);
