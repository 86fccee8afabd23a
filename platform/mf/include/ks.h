// Kernel-streaming property access of the stand-in (IKsControl).
#pragma once

#include <objbase.h>

#include "mf/guid.h"

// One layout serves properties, methods and events through the aliases below: Set names a group
// and Id an entry within it.
struct KSIDENTIFIER {
  GUID Set;
  ULONG Id;
  ULONG Flags;
};
using KSPROPERTY = KSIDENTIFIER;
using PKSPROPERTY = KSPROPERTY*;
using KSMETHOD = KSIDENTIFIER;
using PKSMETHOD = KSMETHOD*;
using KSEVENT = KSIDENTIFIER;
using PKSEVENT = KSEVENT*;

// The order of these virtual functions fixes the call table, so reordering them breaks any caller
// or implementer not rebuilt with it.
struct IKsControl : IUnknown {
  ORVIK_MF_IID(IUnknown, 70)
  virtual HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData,
                                               ULONG DataLength, ULONG* BytesReturned) = 0;
  virtual HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData,
                                             ULONG DataLength, ULONG* BytesReturned) = 0;
  virtual HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT Event, ULONG EventLength, LPVOID EventData,
                                            ULONG DataLength, ULONG* BytesReturned) = 0;

 protected:
  // Protected and non-virtual, so nobody can delete through an interface pointer; lifetime goes
  // through Release.
  ~IKsControl() = default;
};

inline constexpr IID IID_IKsControl = IKsControl::kIid;

#ifndef ERROR_SET_NOT_FOUND
// A plain Win32 code that needs HRESULT_FROM_WIN32 before it can be returned as an HRESULT.
#define ERROR_SET_NOT_FOUND 1170L
#endif
