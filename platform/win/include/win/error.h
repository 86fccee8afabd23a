// Error codes and HRESULT helpers, with the values of Windows.
#pragma once

#include "win/types.h"

// Both names for success are 0, so a plain non-zero test detects failure. The codes below are
// positive, which HRESULT_FROM_WIN32 relies on to tell them from finished HRESULTs.
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_HANDLE_EOF 38L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BROKEN_PIPE 109L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_ENVVAR_NOT_FOUND 203L
#define ERROR_NO_DATA 232L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_PIPE_CONNECTED 535L
#define ERROR_IO_PENDING 997L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_CANCELLED 1223L
#define ERROR_FAILED_SERVICE_CONTROLLER_CONNECT 1063L
#define ERROR_SERVICE_ALREADY_RUNNING 1056L
#define ERROR_SERVICE_DOES_NOT_EXIST 1060L
#define ERROR_SERVICE_EXISTS 1073L
#define ERROR_TIMEOUT 1460L
// Kept with the error codes although wait calls return it as a result; win/kernel.h includes this
// header, so its users get it beside WAIT_OBJECT_0.
#define WAIT_TIMEOUT 258L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_INVALID_MENU_HANDLE 1401L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_WINDOW_OF_OTHER_THREAD 1408L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_CLASS_HAS_WINDOWS 1412L
#define ERROR_INVALID_INDEX 1413L
#define ERROR_INVALID_THREAD_ID 1444L

// The casts matter where long has 64 bits: 0x80004005L is then a positive number, and only
// narrowing it to HRESULT turns its top bit into the sign that FAILED tests.
#define S_OK static_cast<HRESULT>(0L)
#define S_FALSE static_cast<HRESULT>(1L)
#define E_NOTIMPL static_cast<HRESULT>(0x80004001L)
#define E_NOINTERFACE static_cast<HRESULT>(0x80004002L)
#define E_POINTER static_cast<HRESULT>(0x80004003L)
#define E_ABORT static_cast<HRESULT>(0x80004004L)
#define E_FAIL static_cast<HRESULT>(0x80004005L)
#define E_UNEXPECTED static_cast<HRESULT>(0x8000FFFFL)
// This value and the next three are Win32 codes in HRESULT form: 5, 6, 14 (0xE) and 87 (0x57)
// under 0x8007.
#define E_ACCESSDENIED static_cast<HRESULT>(0x80070005L)
#define E_HANDLE static_cast<HRESULT>(0x80070006L)
#define E_OUTOFMEMORY static_cast<HRESULT>(0x8007000EL)
#define E_INVALIDARG static_cast<HRESULT>(0x80070057L)
#define E_NOT_VALID_STATE static_cast<HRESULT>(0x8007139FL)
#define CLASS_E_NOAGGREGATION static_cast<HRESULT>(0x80040110L)
#define CLASS_E_CLASSNOTAVAILABLE static_cast<HRESULT>(0x80040111L)

// Tests the sign only, so S_FALSE counts as success too; comparing with S_OK instead would treat
// it as a failure.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define FACILITY_WIN32 7
// Zero and negative values pass through, so S_OK stays S_OK and an HRESULT is not wrapped twice. A
// positive code keeps its low 16 bits: 2 becomes 0x80070002. The argument is evaluated twice, so
// pass a stored value rather than a call with side effects.
#define HRESULT_FROM_WIN32(x)                                                    \
  (static_cast<HRESULT>(x) <= 0                                                  \
       ? static_cast<HRESULT>(x)                                                 \
       : static_cast<HRESULT>((static_cast<DWORD>(x) & 0x0000FFFF) | (FACILITY_WIN32 << 16) | \
                              0x80000000))
// Undoes HRESULT_FROM_WIN32 for its own results, 0x80070005 giving 5; for another facility the
// number is no Win32 code, as E_NOINTERFACE gives 0x4002.
#define HRESULT_CODE(hr) ((hr) & 0xFFFF)

// Thread-local last-error value, as kept by Windows for each thread.
DWORD GetLastError();
void SetLastError(DWORD error);
