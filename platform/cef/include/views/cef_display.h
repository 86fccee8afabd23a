// The machine's displays, in device-independent pixels (DIP) unless a call says pixels.
#pragma once

#include <vector>

#include "include/cef_base.h"

class CefDisplay : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefDisplay> GetPrimaryDisplay();
  static CefRefPtr<CefDisplay> GetDisplayNearestPoint(const CefPoint& point, bool input_pixel_coords);
  // The display that shares the largest area with `bounds`, or the nearest one when none does.
  static CefRefPtr<CefDisplay> GetDisplayMatchingBounds(const CefRect& bounds, bool input_pixel_coords);
  static size_t GetDisplayCount();
  static void GetAllDisplays(std::vector<CefRefPtr<CefDisplay>>& displays);
  // Screen coordinates between DIP and pixels, with the scale of the display they fall on.
  static CefPoint ConvertScreenPointToPixels(const CefPoint& point);
  static CefPoint ConvertScreenPointFromPixels(const CefPoint& point);
  static CefRect ConvertScreenRectToPixels(const CefRect& rect);
  static CefRect ConvertScreenRectFromPixels(const CefRect& rect);

  virtual int64_t GetID() = 0;
  virtual float GetDeviceScaleFactor() = 0;
  virtual void ConvertPointToPixels(CefPoint& point) = 0;
  virtual void ConvertPointFromPixels(CefPoint& point) = 0;
  virtual CefRect GetBounds() = 0;
  virtual CefRect GetWorkArea() = 0;
  virtual int GetRotation() = 0;
};
