// The DXGI stand-in's adapter objects, as the Direct3D stand-in finds them.
#pragma once

#include <dxgi.h>

#include "../testing/dxgi_testing.h"

namespace orvik::dx {

// The adapter object behind an IDXGIAdapter made by this stand-in, or null for any other object.
const testing::AdapterSpec* AdapterSpecOf(IDXGIAdapter* adapter);

// The software rasteriser's adapter (not in any factory's list); one reference for the caller.
IDXGIAdapter* MakeSoftwareAdapter();

// IDXGIFactory2::CreateSwapChainForHwnd of the factory `parent` (swap_chain.cc).
HRESULT CreateSwapChainForWindow(IDXGIFactory2* parent, IUnknown* device, HWND hwnd, const DXGI_SWAP_CHAIN_DESC1* desc,
                                 IDXGISwapChain1** swap_chain);

}  // namespace orvik::dx
